// The echo ping: its checksum against RFC 1071's example, the host texts, and NDPing alone in a
// process of its own (NDShellProbe) as root in network namespaces of the test's own: the kernel's
// answers on loopback with tshark reading what was sent, a host that answers nothing, and a
// responder that sends a foreign and a stale reply before the true one; and without the
// raw-socket privilege.

#include "linux/NDPing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <array>

#include "NDShellTestSupport.h"
#include "NDTestPath.h"

namespace
{
// The one's complement sum of 16-bit big-endian words.
uint16_t OnesComplementSum(const uint8_t* bytes, size_t size)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < size; i += 2) sum += uint32_t(bytes[i]) << 8 | bytes[i + 1];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(sum);
}

QStringList Lines(const QStringList& lines, const QString& prefix)
{
    QStringList found;
    for (const QString& line : lines)
        if (line.startsWith(prefix))
            found << line.mid(prefix.size());
    return found;
}

struct NamespaceRun
{
    QStringList probe;    // the probe's lines
    QStringList capture;  // tshark's fields of the ICMP frames, when captured
    qint64 elapsedMs = 0;
    int exitCode = -1;
};

// NDShellProbe ping 127.0.0.1 1 <pings> in a new network namespace with loopback up; the kernel
// answers echo requests unless silent; with a responder, or with a capture of loopback.
NamespaceRun RunInNamespace(int pings, bool silent, bool responder, bool capture)
{
    NamespaceRun run;
    QTemporaryDir directory;
    if (!directory.isValid())
        return run;
    const QString script = QString::fromUtf8(R"SH(
set -u
ip link set lo up || exit 10
sysctl -q -w net.ipv4.icmp_echo_ignore_all=$IGNORE || exit 11
wait_for() { i=0; until eval "$1"; do sleep 0.05; i=$((i+1)); [ $i -lt 1200 ] || exit 12; done; }
R= T=
if [ "$RESPONDER" = 1 ]; then
  "$PY" "$RESPONDER_SCRIPT" "$DIR/ready" 30 & R=$!
  wait_for '[ -e "$DIR/ready" ]'
fi
if [ "$CAPTURE" = 1 ]; then
  # Each request and its answer: the capture ends by itself once it holds them all.
  "$TSHARK" -i lo -f icmp -c $((2 * PINGS)) -w "$DIR/capture.pcapng" 2>"$DIR/tshark.err" & T=$!
  wait_for 'grep -q Capturing "$DIR/tshark.err"'
fi
echo "start=$(date +%s%3N)"
"$PROBE" ping 127.0.0.1 1 "$PINGS"
echo "end=$(date +%s%3N)"
# A busy machine's capture can lag the probe: it is stopped only if it never sees them all.
if [ -n "$T" ]; then
  running() { [ -r /proc/$T/stat ] && ! grep -q ') Z ' /proc/$T/stat; }
  i=0; while running && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done
  kill -INT $T 2>/dev/null; wait $T
fi
[ -n "$R" ] && kill $R
exit 0
)SH");
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("IGNORE"), silent || responder ? "1" : "0");
    environment.insert(QStringLiteral("RESPONDER"), responder ? "1" : "0");
    environment.insert(QStringLiteral("CAPTURE"), capture ? "1" : "0");
    environment.insert(QStringLiteral("PY"), QStringLiteral(ND_TEST_SYSTEM_PYTHON3));
    environment.insert(QStringLiteral("RESPONDER_SCRIPT"), NDTestPath(ND_TEST_PING_RESPONDER));
    environment.insert(QStringLiteral("TSHARK"), QStringLiteral(ND_TEST_TSHARK));
    environment.insert(QStringLiteral("PROBE"), NDTestPath(ND_TEST_SHELL_PROBE));
    environment.insert(QStringLiteral("PINGS"), QString::number(pings));
    environment.insert(QStringLiteral("DIR"), directory.path());
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral(ND_TEST_UNSHARE),
                  {QStringLiteral("-n"), QStringLiteral("/bin/sh"), QStringLiteral("-c"), script});
    if (!process.waitForFinished(90000))
        process.kill();
    process.waitForFinished(1000);
    run.exitCode = process.exitCode();
    run.probe = QString::fromLocal8Bit(process.readAllStandardOutput()).split(QLatin1Char('\n'));
    run.probe.removeAll(QString());
    const QStringList start = Lines(run.probe, QStringLiteral("start="));
    const QStringList end = Lines(run.probe, QStringLiteral("end="));
    if (!start.isEmpty() && !end.isEmpty())
        run.elapsedMs = end[0].toLongLong() - start[0].toLongLong();
    if (capture)
    {
        QProcess reader;
        reader.start(
            QStringLiteral(ND_TEST_TSHARK),
            {QStringLiteral("-r"), directory.filePath(QStringLiteral("capture.pcapng")),
             QStringLiteral("-Y"), QStringLiteral("icmp"), QStringLiteral("-T"),
             QStringLiteral("fields"), QStringLiteral("-e"), QStringLiteral("ip.len"),
             QStringLiteral("-e"), QStringLiteral("icmp.type"), QStringLiteral("-e"),
             QStringLiteral("icmp.code"), QStringLiteral("-e"),
             QStringLiteral("icmp.checksum.status"), QStringLiteral("-e"),
             QStringLiteral("icmp.ident_le"), QStringLiteral("-e"), QStringLiteral("data")});
        reader.waitForFinished(60000);
        run.capture = QString::fromLocal8Bit(reader.readAllStandardOutput()).split('\n');
        run.capture.removeAll(QString());
    }
    return run;
}

bool IsRoot()
{
    return ::geteuid() == 0;
}
}  // namespace

TEST(NDPing, ChecksumOfTheRfcExampleAndOfAWholeMessage)
{
    const uint8_t example[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
    EXPECT_EQ(NDPing::Checksum(example, sizeof example), 0x220d);
    // An echo request as sent: with its checksum in place the message sums to 0xFFFF.
    std::array<uint8_t, 64> message{};
    message[0] = 8;
    message[4] = 0x34, message[5] = 0x12, message[6] = 0x07, message[7] = 0x00;
    for (size_t i = 8; i < message.size(); ++i) message[i] = 0x34;
    const uint16_t checksum = NDPing::Checksum(message.data(), message.size());
    message[2] = uint8_t(checksum >> 8), message[3] = uint8_t(checksum);
    EXPECT_EQ(OnesComplementSum(message.data(), message.size()), 0xFFFF);
}

TEST(NDPing, HostNameOfTheServerText)
{
    const std::pair<const char*, const char*> cases[] = {
        {"scp:10.0.0.1:5060", "10.0.0.1"},
        {"10.0.0.1;transport=tcp", "10.0.0.1"},
        {"10.0.0.1", "10.0.0.1"},
        {"abcdef:1.2.3.4", "abcdef"},  // the first colon at index 6: no scheme
        {"sips:media.example;x=y", "media.example"},
        {"10.0.0.1:5060;transport=tls", "10.0.0.1"},
        {"", ""},
    };
    for (const auto& [text, host] : cases)
        EXPECT_EQ(NDPing::HostNameOf(QString::fromLatin1(text)), QString::fromLatin1(host)) << text;
}

TEST(NDPingRuns, WithoutThePrivilegeEveryStepFailsAndLogsOnce)
{
    if (!IsRoot())
        GTEST_SKIP() << "only root can run the probe as another user";
    NDTestProbeOptions nobody;
    nobody.asNobody = true;
    nobody.setEnvironment = {QStringLiteral("TMPDIR=/tmp"), QStringLiteral("HOME=/tmp")};
    const QStringList lines = NDTestRunProbe({QStringLiteral("ping"), QStringLiteral("127.0.0.1"),
                                              QStringLiteral("3"), QStringLiteral("1")},
                                             nobody);
    EXPECT_EQ(Lines(lines, QStringLiteral("sethost=")), QStringList(3, QStringLiteral("0")));
    EXPECT_EQ(Lines(lines, QStringLiteral("ping=")), QStringList{QStringLiteral("-7")});
    // The system's text of the refused socket, once, at DEBUG.
    EXPECT_EQ(Lines(lines, QStringLiteral("log=")),
              QStringList{QStringLiteral("4|") + QString::fromLocal8Bit(::strerror(EPERM))});
}

TEST(NDPingRuns, LoopbackAnswersAndTheRequestsAreWellFormed)
{
    if (!IsRoot())
        GTEST_SKIP() << "raw sockets and network namespaces need root";
    const NamespaceRun run = RunInNamespace(3, false, false, true);
    ASSERT_EQ(run.exitCode, 0) << run.probe.join('\n').toStdString();
    EXPECT_EQ(Lines(run.probe, QStringLiteral("sethost=")), QStringList{QStringLiteral("1")});
    const QStringList results = Lines(run.probe, QStringLiteral("ping="));
    ASSERT_EQ(results.size(), 3);
    for (const QString& result : results) EXPECT_GE(result.toDouble(), 0.0) << result.toStdString();
    EXPECT_TRUE(Lines(run.probe, QStringLiteral("log=")).isEmpty());
    // The three requests: 84-byte datagrams, type 8 code 0, a good checksum, 56 data bytes each
    // equal to the identifier's low byte; consecutive identifiers.
    QStringList requests;
    for (const QString& frame : run.capture)
        if (frame.section('\t', 1, 1) == QLatin1String("8"))
            requests << frame;
    ASSERT_EQ(requests.size(), 3) << run.capture.join('\n').toStdString();
    int previous = -1;
    for (const QString& frame : requests)
    {
        const QStringList f = frame.split('\t');
        ASSERT_EQ(f.size(), 6) << frame.toStdString();
        EXPECT_EQ(f[0], QLatin1String("84"));
        EXPECT_EQ(f[2], QLatin1String("0"));
        EXPECT_EQ(f[3], QLatin1String("1")) << "checksum status";
        const int identifier = f[4].toInt(nullptr, 0);
        const QString lowByte =
            QStringLiteral("%1").arg(identifier & 0xFF, 2, 16, QLatin1Char('0'));
        EXPECT_EQ(f[5], lowByte.repeated(56)) << frame.toStdString();
        if (previous >= 0)
        {
            EXPECT_EQ(identifier, (previous + 1) & 0xFFFF);
        }
        previous = identifier;
    }
}

TEST(NDPingRuns, ASilentHostTimesOutOnEveryCall)
{
    if (!IsRoot())
        GTEST_SKIP() << "raw sockets and network namespaces need root";
    const NamespaceRun run = RunInNamespace(2, true, false, false);
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_EQ(Lines(run.probe, QStringLiteral("ping=")), QStringList(2, QStringLiteral("-3")));
    // About one second each (our own requests on loopback do not end the wait).
    EXPECT_GE(run.elapsedMs, 2000);
    EXPECT_LT(run.elapsedMs, 20000);
    EXPECT_EQ(Lines(run.probe, QStringLiteral("log=")),
              QStringList{QStringLiteral("1|select() returned timeout!")});
}

TEST(NDPingRuns, OnlyTheMatchingReplyEndsTheMeasurement)
{
    if (!IsRoot())
        GTEST_SKIP() << "raw sockets and network namespaces need root";
    const NamespaceRun run = RunInNamespace(10, false, true, false);
    ASSERT_EQ(run.exitCode, 0);
    const QStringList results = Lines(run.probe, QStringLiteral("ping="));
    ASSERT_EQ(results.size(), 10);
    // The foreign and the stale reply come at once, the true one 50 ms later: a measurement
    // ended by either of the first would read near 0. The true reply ends it within the one
    // second's wait (a time-out answers -3); how long after the 50 ms depends on how busy the
    // machine is, and is no part of what is checked.
    for (const QString& result : results)
    {
        EXPECT_GE(result.toDouble(), 35.0) << result.toStdString();
        EXPECT_LT(result.toDouble(), 1000.0) << result.toStdString();
    }
}
