// The chat history view filled with 5,000 messages of 80 to 1,000 characters (four senders in
// mixed runs, a link in one message of ten), timed per message over the last 500, beside a plain
// QTextBrowser append of the same finished paragraphs. The process's resident set growth over
// the fill is reported as a counter. Offscreen, both views shown at the same size.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTextBrowser>
#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "NDChatHistoryWidget.h"

namespace
{
constexpr int kMessages = 5000;
constexpr int kTimedTail = 500;

QApplication& Application()
{
    static int argc = 1;
    static char name[] = "NDChatHistoryWidget_bench";
    static char* argv[] = {name, nullptr};
    static std::unique_ptr<QApplication> application = []
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return std::make_unique<QApplication>(argc, argv);
    }();
    return *application;
}

struct Message
{
    QString from;
    QString text;
};

const std::vector<Message>& Messages()
{
    static const std::vector<Message> messages = []
    {
        QRandomGenerator random(174);
        const QStringList senders = {"Alice", "Bob", "Carol Jones", "D"};
        const QString words = QStringLiteral(
            "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor ");
        std::vector<Message> list;
        QString from = senders[0];
        for (int i = 0; i < kMessages; ++i)
        {
            if (random.bounded(3) == 0)
                from = senders[random.bounded(senders.size())];
            const int length = 80 + random.bounded(921);
            QString text;
            if (i % 10 == 0)
                text = QStringLiteral("see https://host.test/path/page?x=%1#top and ").arg(i);
            while (text.size() < length) text += words;
            text.truncate(length);
            list.push_back({from, text});
        }
        return list;
    }();
    return messages;
}

long ResidentKb()
{
    QFile file(QStringLiteral("/proc/self/statm"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * 4 : 0;
}

void ShowView(QTextBrowser& view)
{
    view.resize(460, 240);
    view.show();
    QApplication::processEvents();
}

void BM_AddChatHistoryItem(benchmark::State& state)
{
    Application();
    const auto& messages = Messages();
    const QDateTime time = QDateTime::currentDateTime();
    long growth = 0;
    for (auto _ : state)
    {
        const long before = ResidentKb();
        NDChatHistoryWidget view;
        ShowView(view);
        view.ClearChatHistory();
        QElapsedTimer timer;
        for (int i = 0; i < kMessages; ++i)
        {
            if (i == kMessages - kTimedTail)
                timer.start();
            view.AddChatHistoryItem(messages[i].from, time, messages[i].text);
        }
        state.SetIterationTime(timer.nsecsElapsed() / 1e9 / kTimedTail);
        // Later iterations reuse what the allocator kept: the first fill is the growth.
        growth = std::max(growth, ResidentKb() - before);
    }
    state.counters["rss_growth_kb"] = static_cast<double>(growth);
}
BENCHMARK(BM_AddChatHistoryItem)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3);

// The same paragraphs, made beforehand, through the browser's own append.
void BM_PlainAppend(benchmark::State& state)
{
    Application();
    const auto& messages = Messages();
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("hh:mm AP"));
    std::vector<QString> paragraphs;
    QString last;
    for (const Message& message : messages)
    {
        if (message.from != last)
            paragraphs.push_back(QStringLiteral("<p style=\"font-size:75%; color:#cccccc;\"> <span "
                                                "style=\"font-size: 100%; color:blue\">%2:</span> "
                                                "(%1)")
                                     .arg(stamp, message.from.toHtmlEscaped()));
        paragraphs.push_back(QStringLiteral("<p style=\"font-size:75%; color:#444444;\">%1")
                                 .arg(NDChatHistoryWidget::MessageToHtml(message.text)));
        last = message.from;
    }
    // The paragraphs of the last 500 messages.
    size_t tailStart = paragraphs.size();
    for (int seen = 0; tailStart > 0 && seen < kTimedTail;)
        if (!paragraphs[--tailStart].contains(QLatin1String("color:blue")))
            ++seen;
    long growth = 0;
    for (auto _ : state)
    {
        const long before = ResidentKb();
        QTextBrowser view;
        ShowView(view);
        QElapsedTimer timer;
        for (size_t i = 0; i < paragraphs.size(); ++i)
        {
            if (i == tailStart)
                timer.start();
            view.append(paragraphs[i]);
        }
        state.SetIterationTime(timer.nsecsElapsed() / 1e9 / kTimedTail);
        // Later iterations reuse what the allocator kept: the first fill is the growth.
        growth = std::max(growth, ResidentKb() - before);
    }
    state.counters["rss_growth_kb"] = static_cast<double>(growth);
}
BENCHMARK(BM_PlainAppend)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3);
}  // namespace
