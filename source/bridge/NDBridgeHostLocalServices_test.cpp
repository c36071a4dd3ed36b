// NabroLocalServices (the services tools/try starts) with two bridges over the real client library,
// each in an NDBridgeHost process with a home of its own that trusts the services' authority:
// alice and bob sign in with the passwords the services print, and alice calls bob directly as
// her contacts window does. The services place the call themselves; the test only reads.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <map>
#include <memory>
#include <string>

#include "NDBridgeHostPeers.h"
#include "NDTestPath.h"

// Where the test tree builds the services (LocalServices/CMakeLists.txt).
#ifdef ND_TEST_LOCAL_SERVICES
namespace
{
struct NDLocalServicesParty
{
    std::string user;
    QString portal;
    QString password;
    QTemporaryDir home;
    std::unique_ptr<NDBridgeHostProcess> host;
};

class NDBridgeHostLocalServicesX11 : public ::testing::Test
{
protected:
    ~NDBridgeHostLocalServicesX11() override
    {
        if (services.state() != QProcess::NotRunning)
        {
            services.terminate();
            if (!services.waitForFinished(30000))
                services.kill();
            services.waitForFinished(5000);
        }
    }

    // Starts the services and reads the accounts and the authority they print.
    void StartServices()
    {
        services.setProcessChannelMode(QProcess::MergedChannels);
        services.start(NDTestPath(ND_TEST_LOCAL_SERVICES), {});
        ASSERT_TRUE(services.waitForStarted(10000));
        const QRegularExpression account(
            QStringLiteral(R"(^\s*portal (\S+)\s+user (\S+)\s+password (\S+)\s*$)"));
        const QRegularExpression authority(QStringLiteral(R"(made for this run: (\S+)\s*$)"));
        QString output;
        const bool ready = NDBridgeHostPoll(
            [&]
            {
                services.waitForReadyRead(100);
                output += QString::fromUtf8(services.readAll());
                return output.contains(QStringLiteral(" ready\n")) ||
                       services.state() == QProcess::NotRunning;
            },
            120000);
        ASSERT_TRUE(ready && services.state() == QProcess::Running) << output.toStdString();
        for (const QString& line : output.split('\n'))
        {
            if (const auto m = account.match(line); m.hasMatch())
            {
                NDLocalServicesParty& party =
                    m.captured(2) == QStringLiteral("alice") ? alice : bob;
                party.user = m.captured(2).toStdString();
                party.portal = m.captured(1);
                party.password = m.captured(3);
            }
            if (const auto m = authority.match(line); m.hasMatch())
                authorityPath = m.captured(1);
        }
        ASSERT_FALSE(alice.portal.isEmpty() || bob.portal.isEmpty() || authorityPath.isEmpty())
            << output.toStdString();
    }

    // Starts the party's host, trusting the services' authority, and signs it in.
    void SignIn(NDLocalServicesParty& party, int y)
    {
        ASSERT_TRUE(party.home.isValid());
        const QString data = party.home.path() + QStringLiteral("/.nabro/NabroDesktop");
        ASSERT_TRUE(QDir().mkpath(data) &&
                    QFile::copy(authorityPath, data + QStringLiteral("/ca-certificates.crt")));
        QProcessEnvironment env;
        // The video area is a real window on the suite's X server.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        party.host = std::make_unique<NDBridgeHostProcess>(
            party.home.path(), QString::number(NDBridgeHostFreePort()), env);
        ASSERT_TRUE(party.host->Connect()) << Lines(party);
        const qsizetype from = party.host->lines.size();
        party.host->Command("login " + party.portal.toUtf8() + " " +
                            QByteArray::fromStdString(party.user) + " " + party.password.toUtf8());
        const QString answer = NDHostAnswer(*party.host, from, 1000, 120000);
        ASSERT_TRUE(answer.contains(QStringLiteral(" status=1 "))) << answer.toStdString() << "\n"
                                                                   << Lines(party);
        // The services bind the endpoint once it joined its manager: a call placed before then
        // would find nobody to send in. The bridge reports the manager's status as it changes.
        const QString window = [&]
        {
            const qsizetype windowFrom = party.host->lines.size();
            party.host->Command("window 0 " + QByteArray::number(y));
            return party.host->WaitForLineFrom(windowFrom, QStringLiteral("window "), 20000);
        }();
        ASSERT_TRUE(window.endsWith(QStringLiteral(" registered=1"))) << window.toStdString();
        ASSERT_TRUE(NDBridgeHostPoll(
            [&]
            {
                Drain();
                return ServicesLog().contains(
                    QString::fromStdString("manager: " + party.user + "'s endpoint joined, bound"));
            },
            60000))
            << ServicesLog().toStdString();
    }

    void Drain()
    {
        for (NDLocalServicesParty* party : {&alice, &bob})
            if (party->host)
                party->host->Drain();
        ServicesLog();
    }
    // What the services printed so far (a process whose output nobody reads blocks on it).
    QString ServicesLog()
    {
        while (services.waitForReadyRead(20)) servicesLog += QString::fromUtf8(services.readAll());
        servicesLog += QString::fromUtf8(services.readAll());
        return servicesLog;
    }
    static std::string Lines(const NDLocalServicesParty& party)
    {
        return party.host ? party.host->lines.join('\n').toStdString() : std::string();
    }

    QProcess services;
    QString servicesLog;
    QString authorityPath;
    NDLocalServicesParty alice;
    NDLocalServicesParty bob;
};

// A direct call ends for both when either party leaves it: the callee accepts each call and hangs
// up the first, the caller the second. The one who stays is not left alone in the call; both stay
// signed in.
TEST_F(NDBridgeHostLocalServicesX11, ADirectCallEndsForTheOtherPartyWhenOneLeaves)
{
    StartServices();
    if (HasFatalFailure())
        return;
    SignIn(alice, 0);
    if (HasFatalFailure())
        return;
    SignIn(bob, 400);
    if (HasFatalFailure())
        return;
    for (NDLocalServicesParty* ender : {&bob, &alice})
    {
        NDLocalServicesParty& other = ender == &bob ? alice : bob;
        SCOPED_TRACE(ender->user + " leaves");
        // The second call's own video areas, as the program makes one for each call.
        if (ender == &alice)
            for (NDLocalServicesParty* party : {&alice, &bob})
            {
                const qsizetype windowFrom = party->host->lines.size();
                party->host->Command(party == &alice ? "window 0 0" : "window 0 400");
                EXPECT_TRUE(
                    party->host->WaitForLineFrom(windowFrom, QStringLiteral("window "), 20000)
                        .endsWith(QStringLiteral(" registered=1")))
                    << Lines(*party);
            }
        const qsizetype aliceFrom = alice.host->lines.size();
        const qsizetype bobFrom = bob.host->lines.size();
        alice.host->Command("call bob-entity Bob");
        // The services ring bob: his window is asked, and he accepts.
        const QString question = bob.host->WaitForLineFrom(
            bobFrom, QStringLiteral("answer what=request type=1014 "), 60000);
        ASSERT_FALSE(question.isEmpty()) << Lines(bob) << "\n" << ServicesLog().toStdString();
        bob.host->Command("accept");
        for (NDLocalServicesParty* party : {&alice, &bob})
            ASSERT_FALSE(party->host
                             ->WaitForLineFrom(party == &alice ? aliceFrom : bobFrom,
                                               QStringLiteral("answer what=ConferenceActive "),
                                               60000)
                             .isEmpty())
                << party->user << ":\n"
                << Lines(*party) << "\n"
                << ServicesLog().toStdString();
        const qsizetype leaveFrom = ender->host->lines.size();
        const qsizetype endFrom = other.host->lines.size();
        ender->host->Command("leave");
        const QString left = ender->host->WaitForLineFrom(
            leaveFrom, QStringLiteral("answer what=response type=1009 "), 60000);
        EXPECT_TRUE(left.contains(QStringLiteral(" status=1 "))) << Lines(*ender);
        // The services end the call for the other party: its bridge reports the end.
        ASSERT_FALSE(
            other.host
                ->WaitForLineFrom(endFrom, QStringLiteral("answer what=ConferenceEnded "), 60000)
                .isEmpty())
            << other.user << ":\n"
            << Lines(other) << "\n"
            << ServicesLog().toStdString();
        // Neither was signed out meanwhile (a sign-out is a login answer or notice).
        for (NDLocalServicesParty* party : {&alice, &bob})
        {
            party->host->Drain();
            const qsizetype from = party == &alice ? aliceFrom : bobFrom;
            for (qsizetype i = from; i < party->host->lines.size(); ++i)
                EXPECT_FALSE(party->host->lines[i].startsWith(QStringLiteral("answer ")) &&
                             party->host->lines[i].contains(QStringLiteral(" type=1000 ")))
                    << party->user << ": " << party->host->lines[i].toStdString();
        }
    }
    EXPECT_EQ(alice.host->Quit(), 0);
    EXPECT_EQ(bob.host->Quit(), 0);
}
}  // namespace
#endif
