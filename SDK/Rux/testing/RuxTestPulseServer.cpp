/*
 * Runs a private PulseAudio daemon in a temporary directory and drives it through pactl and a
 * command socket. Start comes before Pactl, Cli and SourceIndex, which reach the daemon through
 * the socket in that directory. Null sinks get the same extra argument whether they are named to
 * the constructor or loaded later through Pactl. The destructor stops the daemon before it removes
 * the directory.
 */
#include "RuxTestPulseServer.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

// A test's speaker is a null sink. Idle, a null sink that may rewind renders up to two seconds
// ahead, and a new low-latency stream then stays unwritable for about as long after its first
// block (pacat shows it too), so the playback device restarts it again and again and the stream
// plays a fraction of what it is given. A sound card plays in real time: so does a test's sink.
std::string RuxTestPulseServer::RealTimeNullSink(const std::string& module)
{
    const std::string name = "module-null-sink";
    // A prefix test: rfind from position 0 can match only at the start. A line that sets norewinds
    // itself keeps its value; "module-null-sink sink_name=a" becomes "module-null-sink sink_name=a
    // norewinds=1".
    if (module.rfind(name, 0) != 0 || module.find("norewinds=") != std::string::npos)
        return module;
    return module + " norewinds=1";
}

RuxTestPulseServer::RuxTestPulseServer(const std::vector<std::string>& modules) : modules_(modules)
{
    char pattern[] = "/tmp/rux-pulse-XXXXXX";
    const char* made = mkdtemp(pattern);
    directory_ = made ? made : "/tmp";
}

RuxTestPulseServer::~RuxTestPulseServer()
{
    Stop();
    // When mkdtemp failed, directory_ is /tmp itself, which must not be deleted; the prefix tells
    // the two cases apart.
    if (directory_.rfind("/tmp/rux-pulse-", 0) == 0)
        RunProgram({"rm", "-rf", directory_}, "/dev/null");
}

bool RuxTestPulseServer::Start()
{
    // Set in the test's own process, so PulseAudio clients in it connect to this daemon; HOME and
    // XDG_RUNTIME_DIR below change for the daemon alone.
    setenv("PULSE_SERVER", ("unix:" + Socket()).c_str(), 1);
    std::vector<std::string> argv = {
        "env",
        "HOME=" + directory_,
        "XDG_RUNTIME_DIR=" + directory_,
        "pulseaudio",
        "-n",
        "--daemonize=no",
        "--exit-idle-time=-1",
        "--disallow-exit",
        "--disable-shm=yes",
        "--use-pid-file=no",
        "-L",
        "module-native-protocol-unix socket=" + Socket() + " auth-anonymous=1"};
    // Works on a copy, so modules_ keeps its "%T" for another Start.
    for (std::string module : modules_)
    {
        // Searching from the front again after each replacement comes to an end because the
        // directory's name holds no "%T".
        for (size_t at = module.find("%T"); at != std::string::npos; at = module.find("%T"))
            module.replace(at, 2, directory_);
        module = RealTimeNullSink(module);
        argv.push_back("-L");
        argv.push_back(module);
    }
    daemon_ = std::make_unique<ChildProcess>(argv, directory_ + "/daemon.log");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end)
    {
        // A daemon that has already exited will never answer, so this gives up at once instead of
        // polling for the full 10 s.
        if (!daemon_->Running())
            return false;
        if (Pactl("info") == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void RuxTestPulseServer::Stop()
{
    if (daemon_)
        daemon_->Stop(SIGTERM);
    daemon_.reset();
    // The command socket's module went with the daemon, so the next Cli has to load it again.
    cliLoaded_ = false;
}

int RuxTestPulseServer::Pactl(const std::string& arguments, std::string* output) const
{
    const std::string load = "load-module ";
    const std::string line = arguments.rfind(load, 0) == 0
                                 ? load + RealTimeNullSink(arguments.substr(load.size()))
                                 : arguments;
    const std::string outputPath = directory_ + "/pactl.out";
    // The line goes through a shell, so quotes and spaces in the arguments follow shell rules.
    // Errors land in the same file as normal output.
    const std::string command = "env PULSE_SERVER=unix:" + Socket() + " HOME=" + directory_ +
                                " XDG_RUNTIME_DIR=" + directory_ + " pactl " + line + " >" +
                                outputPath + " 2>&1";
    const int status = std::system(command.c_str());
    if (output)
        *output = ReadFileText(outputPath);
    // -1 means that the shell did not exit normally, which keeps it apart from pactl's own exit
    // statuses.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool RuxTestPulseServer::Cli(const std::vector<std::string>& lines)
{
    const std::string path = directory_ + "/cli";
    if (!cliLoaded_)
    {
        if (Pactl("load-module module-cli-protocol-unix socket=" + path) != 0)
            return false;
        cliLoaded_ = true;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    {
        close(fd);
        return false;
    }
    std::string batch;
    for (const std::string& line : lines) batch += line + "\n";
    size_t sent = 0;
    // A stream socket may take only part of the batch, so the rest is sent from where the last
    // write ended.
    while (sent < batch.size())
    {
        const ssize_t n = write(fd, batch.data() + sent, batch.size() - sent);
        if (n <= 0)
        {
            close(fd);
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    // Ending the write side tells the server that no more commands follow. Reading then drops its
    // replies and waits until it closes the connection.
    shutdown(fd, SHUT_WR);
    char buffer[4096];
    while (read(fd, buffer, sizeof buffer) > 0)
    {
    }
    close(fd);
    return true;
}

long RuxTestPulseServer::SourceIndex(const std::string& name) const
{
    std::string output;
    if (Pactl("list short sources", &output) != 0)
        return -1;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line))
    {
        std::istringstream fields(line);
        long index;
        std::string source;
        // The first two fields are index and name, so a line starting "3 mic" answers 3 for "mic";
        // the whole name must match.
        if (fields >> index >> source && source == name)
            return index;
    }
    return -1;
}
