#pragma once
// The outside services of the real-library host tests, scripted from the portal's and the
// manager's message tables: a portal account on the portal stand-in (a 2.3 portal, which hands
// out no tokens) whose sign-in names a scripted manager, and the manager's side of a sign-in
// (updates started, the user bound over NCAP).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "NDBridgeHostTestSupport.h"
#include "NDTestPath.h"
#include "PortalStandin.h"
#include "RuxCsEmcpScriptedManager.h"

// Makes the conference-server test authority the library's certificate store in the home (the
// file of that name in the library's data folder, which its start takes as it is).
inline bool NDHostTrustTestAuthority(const QString& home)
{
    const QString data = home + QStringLiteral("/.nabro/NabroDesktop");
    QFile::remove(data + QStringLiteral("/ca-certificates.crt"));
    return QDir().mkpath(data) && QFile::copy(NDTestPath(ND_TEST_PKI_DIR "/ca.pem"),
                                              data + QStringLiteral("/ca-certificates.crt"));
}

// The EMCP version the endpoint speaks with the manager of a 2.3 portal; the manager's documents
// carry it.
inline constexpr char kNDHostEmcpVersion[] = "1.6.2";

inline std::string NDHostEmcpHead(const std::string& messageId)
{
    return std::string(
               "<RuxCsEmcpParser:EmcpMessage "
               "xmlns:RuxCsEmcpParser=\"https://schemas.nabro.invalid/ns/"
               "RuxCsEmcpParser.xsd\"><Version>") +
           kNDHostEmcpVersion + "</Version><SenderId>nm-1</SenderId><MessageId>" + messageId +
           "</MessageId>";
}

// The acknowledgement of a notification ("{MessageId}" is the scripted manager's placeholder).
inline std::string NDHostEmcpAck(const std::string& content)
{
    return NDHostEmcpHead("{MessageId}") + "<Acknowledgement>" + content +
           "</Acknowledgement></RuxCsEmcpParser:EmcpMessage>";
}

// A command of the manager, with a message id of its own.
inline std::string NDHostEmcpCommand(const std::string& content, uint32_t messageId)
{
    return NDHostEmcpHead(std::to_string(messageId)) + "<Command>" + content +
           "</Command></RuxCsEmcpParser:EmcpMessage>";
}

// The challenge of the manager's BindUser; the endpoint answers it keyed with its session's
// access key, the one the portal handed out at the sign-in (NDHostPortalPak).
inline constexpr char kNDHostBindChallenge[] = "4f2a9c17";

// The access key the portal stand-in hands out to the user at the sign-in, which its manager
// knows too.
inline std::string NDHostPortalPak(const std::string& user)
{
    return "pak-" + user;
}

// The manager's BindUser (NCAP, carried in an application message): the portal has linked the
// endpoint to the user.
inline std::string NDHostBindUser(const std::string& user, const std::string& displayName)
{
    const std::string ncap =
        "<NCAP20:Root xmlns:NCAP20=\"http://ncap.nabro.example/NCAP20.xsd\"><Request>"
        "<RequestID>7</RequestID><BindUser><Username>" +
        user + "</Username><Challenge>" + kNDHostBindChallenge +
        "</Challenge><UserProfile><DisplayName>" + displayName +
        "</DisplayName></UserProfile></BindUser></Request></NCAP20:Root>";
    return "<AppMsg><AppMsg>" + PortalBase64Encode(ncap) + "</AppMsg></AppMsg>";
}

// Acknowledges every notification of the endpoint; false when the manager does not run.
inline bool NDHostScriptManager(RuxCsEmcpScriptedManager& manager)
{
    if (!manager.Ready())
        return false;
    for (const char* kind : {"ConnCheck", "Heartbeat", "EndpointChanged", "AppEvent", "Exit"})
        if (!manager.Answer(kind, NDHostEmcpAck("<" + std::string(kind) + "/>")))
            return false;
    return manager.Answer("Join",
                          NDHostEmcpAck("<Join><Version>NM-5.1</Version><SessionId>S1</SessionId>"
                                        "<ParticipantId>P-77</ParticipantId></Join>"));
}

// Whether a document holding the text arrived on the manager's connection within the time.
// `idle` runs on every poll: the caller's hosts must have their output read meanwhile, or a host
// that writes more than a pipe holds stops before it sends anything.
inline bool NDHostManagerReceived(RuxCsEmcpScriptedManager& manager, size_t connection,
                                  const std::string& text, int timeoutMs = 30000,
                                  const std::function<void()>& idle = {})
{
    return NDBridgeHostPoll(
        [&]
        {
            if (idle)
                idle();
            for (const std::string& document : manager.Received(connection))
                if (document.find(text) != std::string::npos)
                    return true;
            return false;
        },
        timeoutMs);
}

// Plays the manager's side of a sign-in on its next connection: once the endpoint has joined,
// updates are started and the user is bound. The connection's index, or -1 when the endpoint
// never joined. The waits are long (a loaded machine starts a sanitized host slowly) and `idle`
// runs on every poll, as for NDHostManagerReceived.
inline long NDHostBindOnNextConnection(RuxCsEmcpScriptedManager& manager, size_t connectionsBefore,
                                       const std::string& user, const std::string& displayName,
                                       uint32_t* nextCommand,
                                       const std::function<void()>& idle = {})
{
    if (!NDBridgeHostPoll(
            [&]
            {
                if (idle)
                    idle();
                return manager.Connections() > connectionsBefore;
            },
            60000))
        return -1;
    const size_t connection = manager.Connections() - 1;
    if (!NDHostManagerReceived(manager, connection, "<Join>", 30000, idle))
        return -1;
    if (!manager.Send(connection, NDHostEmcpCommand("<StartUpdates/>", (*nextCommand)++)) ||
        !manager.Send(connection,
                      NDHostEmcpCommand(NDHostBindUser(user, displayName), (*nextCommand)++)))
        return -1;
    return static_cast<long>(connection);
}

inline StandinAnswer NDHostPortalMember(const std::string& name, const std::string& inner)
{
    return StandinAnswer()
        .Header("Content-Type", "text/xml;charset=UTF-8")
        .Body(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
            "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "xmlns:ns=\"http://portal.nabro.example/user\"><soapenv:Body><ns:" +
            name + ">" + inner + "</ns:" + name + "></soapenv:Body></soapenv:Envelope>");
}

inline std::string NDHostPortalFeature(const std::string& name, bool enabled)
{
    return "<ns:PortalFeature><ns:feature>" + name + "</ns:feature><ns:enable>" +
           (enabled ? "true" : "false") + "</ns:enable></ns:PortalFeature>";
}

// A portal under the prefix on the stand-in with one account ("user:password"), whose sign-in
// names the manager (on 127.0.0.1 unless another host is given) and whose link gives the entity
// with the display name.
inline bool NDHostScriptPortal(PortalStandin& standin, const std::string& prefix,
                               const std::string& user, const std::string& password,
                               const std::string& entityId, const std::string& displayName,
                               uint16_t managerPort, const std::string& managerHost = "127.0.0.1")
{
    if (!standin.Portal(prefix, user + ":" + password))
        return false;
    const std::string entity = "<ns:Entity><entityID>" + entityId +
                               "</entityID><EntityType>Member</EntityType><displayName>" +
                               displayName +
                               "</displayName><extension>4711</extension>"
                               "<description></description></ns:Entity>";
    for (const char* service : {"NabroPortalUserService", "v1_1/NabroPortalUserService"})
    {
        const std::string path = prefix + "/services/" + service;
        const bool scripted =
            standin.Script(path, "GetPortalVersionRequest",
                           {NDHostPortalMember("GetPortalVersionResponse",
                                               "<ns:portalVersion>2.3.0</ns:portalVersion>")}) &&
            standin.Script(path, "logIn",
                           {NDHostPortalMember(
                               "LogInResponse",
                               "<ns:pak>" + NDHostPortalPak(user) + "</ns:pak><ns:nmaddress>nm-1@" +
                                   managerHost + ":" + std::to_string(managerPort) +
                                   "</ns:nmaddress><ns:loctag>loc-1</ns:loctag>")}) &&
            standin.Script(
                path, "GetPortalFeaturesRequest",
                {NDHostPortalMember("GetPortalFeaturesResponse",
                                    NDHostPortalFeature("LoginBanner", true) +
                                        NDHostPortalFeature("WelcomeBanner", true) +
                                        NDHostPortalFeature("EndpointPrivateChat", true))}) &&
            standin.Script(path, "GetUserNameRequest",
                           {NDHostPortalMember("GetUserNameResponse", "<ns:realUserName>" + user +
                                                                          "</ns:realUserName>")}) &&
            standin.Script(path, "linkEndpoint",
                           {NDHostPortalMember("LinkEndpointResponse", entity)}) &&
            standin.Script(path, "DirectCallRequest",
                           {NDHostPortalMember("DirectCallResponse", "<ns:OK>OK</ns:OK>")});
        if (!scripted)
            return false;
    }
    // A portal of this version hands out no tokens: the sign-in goes on with the password.
    for (const char* service :
         {"NabroPortalUserService", "v1_1/NabroPortalUserService", "NabroDesktopService"})
        if (!standin.Script(prefix + "/services/" + service, "GenerateAuthTokenRequest",
                            {StandinAnswer().Status(500).Body("no tokens here")}))
            return false;
    return true;
}

// The actions (SOAPAction, unquoted) the stand-in received under the prefix, in order.
// A request's SOAP action, without the quotes a client may put around it.
inline std::string NDHostSoapAction(const StandinRequest& request)
{
    std::string action = request.Header("SOAPAction");
    if (action.size() >= 2 && action.front() == '"')
        action = action.substr(1, action.size() - 2);
    return action;
}

inline std::vector<std::string> NDHostPortalActions(PortalStandin& standin,
                                                    const std::string& prefix)
{
    std::vector<std::string> out;
    for (const StandinRequest& request : standin.Requests())
        if (request.path.rfind(prefix + "/", 0) == 0)
            out.push_back(NDHostSoapAction(request));
    return out;
}

// The bodies of the requests of the action the stand-in received under the prefix, in order.
inline std::vector<std::string> NDHostPortalBodies(PortalStandin& standin,
                                                   const std::string& prefix,
                                                   const std::string& action)
{
    std::vector<std::string> bodies;
    for (const StandinRequest& request : standin.Requests())
        if (request.path.rfind(prefix + "/", 0) == 0 && NDHostSoapAction(request) == action)
            bodies.push_back(request.body);
    return bodies;
}

// The first answer line of the type after index `from` that is not the bridge's own "nothing
// remembered" answer (error 15) to the library's credential report; empty after the time-out.
inline QString NDHostAnswer(NDBridgeHostProcess& host, qsizetype from, int type,
                            int timeoutMs = 20000)
{
    QElapsedTimer clock;
    clock.start();
    const QString start = QStringLiteral("answer what=response type=%1 ").arg(type);
    for (;;)
    {
        const QString line = host.WaitForLineFrom(
            from, start, static_cast<int>(std::max<qint64>(0, timeoutMs - clock.elapsed())));
        if (line.isEmpty() || type != 1000 || !line.contains(QStringLiteral(" error=15 ")))
            return line;
        from = host.lines.indexOf(line) + 1;
    }
}

// Signs the host in as the login window does: the login request for the portal under the prefix
// on the stand-in, the manager's part on its next connection (the host's output read meanwhile)
// and the login answer. The manager connection's index (or -1) goes to `connection`; the answer
// line is returned, empty when none came.
inline QString NDHostSignIn(NDBridgeHostProcess& host, const PortalStandin& standin,
                            const std::string& prefix, RuxCsEmcpScriptedManager& manager,
                            const std::string& user, const std::string& password,
                            const std::string& displayName, uint32_t* nextCommand, long* connection)
{
    const qsizetype from = host.lines.size();
    const size_t connectionsBefore = manager.Connections();
    const QString portal = QStringLiteral("https://127.0.0.1:%1%2")
                               .arg(standin.Port("https"))
                               .arg(QString::fromStdString(prefix));
    host.Command("login " + portal.toUtf8() + " " + QByteArray::fromStdString(user) + " " +
                 QByteArray::fromStdString(password));
    *connection = NDHostBindOnNextConnection(manager, connectionsBefore, user, displayName,
                                             nextCommand, [&host] { host.Drain(); });
    if (*connection < 0)
        return QString();
    return NDHostAnswer(host, from, 1000);
}
