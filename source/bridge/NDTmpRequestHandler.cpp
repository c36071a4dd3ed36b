/*
 * Posted events wait in a mutex-guarded queue until a timer run drains it and turns keyword chats
 * into lecture-mode callbacks. PostEvent copies the payload, queues it and starts a single-shot
 * timer; OnProcessEvents then has Process walk the queue and records how many events it found.
 * Events of other kinds and chats with other texts leave the queue without a callback.
 */
#include "NDTmpRequestHandler.h"

#include <QTimer>
#include <cstring>

namespace
{
// The chat record's fields: sender URI, sender display name, message text.
constexpr size_t kNDTmpChatUriSize = 257;
constexpr size_t kNDTmpChatTextOffset = 257 + 128;
constexpr size_t kNDTmpChatTextSize = 1025;

// The payload may be shorter than the full record, so the width is cut to what is there: with 400
// bytes, the text at offset 385 gets at most 15. The result ends at the first NUL, or at the cut
// when there is none.
QByteArray NDTmpField(const std::vector<char>& payload, size_t offset, size_t width)
{
    if (offset >= payload.size())
        return QByteArray();
    const size_t bounded = std::min(width, payload.size() - offset);
    const char* start = payload.data() + offset;
    const void* nul = std::memchr(start, '\0', bounded);
    return QByteArray(
        start, static_cast<qsizetype>(nul ? static_cast<const char*>(nul) - start : bounded));
}
}  // namespace

NDTmpRequestHandlerImpl::NDTmpRequestHandlerImpl(NabroClientOutEventCallback givenCallback)
    : callback(givenCallback)
{
}

void NDTmpRequestHandlerImpl::Post(SmartButFakeEvent event)
{
    std::lock_guard<std::mutex> lock(mutex);
    queue.push_back(std::move(event));
}

size_t NDTmpRequestHandlerImpl::Queued() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return queue.size();
}

// The mutex stays held while the callback runs, so the callback must not call Post or Queued on
// this object: one thread cannot lock a std::mutex twice.
size_t NDTmpRequestHandlerImpl::Process()
{
    std::lock_guard<std::mutex> lock(mutex);
    const size_t found = queue.size();
    for (const SmartButFakeEvent& posted : queue)
    {
        if (posted->event != NABRO_CLIENT_OUT_EVENT_PRIVATE_CHAT || callback == nullptr)
            continue;
        const QByteArray text =
            NDTmpField(posted->payload, kNDTmpChatTextOffset, kNDTmpChatTextSize);
        const auto stage = [this](uint32_t value)
        { callback(NABRO_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE, &value, sizeof value, nullptr); };
        const auto presenter = [this](const QByteArray& name)
        {
            NabroClientOutEventLectureModePresenter record{};
            // The record starts zeroed and its last byte is left out of the copy, so the name ends
            // in a NUL even when it is cut.
            std::memcpy(record.presenter, name.constData(),
                        std::min<size_t>(name.size(), sizeof record.presenter - 1));
            callback(NABRO_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED, &record, sizeof record,
                     nullptr);
        };
        const QByteArray sender = NDTmpField(posted->payload, 0, kNDTmpChatUriSize);
        if (text == "@LectureOn")
            stage(0);
        else if (text == "@LectureOff")
            stage(10);
        else if (text == "@Presenter")
            presenter(sender);
        else if (text == "@LectureOnPresenter")
        {
            stage(0);
            presenter(sender);
        }
        else if (text == "@PresenterNone")
            presenter(QByteArray());
        else if (text == "@ClearHand")
            callback(NABRO_CLIENT_OUT_EVENT_LECTURE_HAND_CLEARED, nullptr, 0, nullptr);
    }
    queue.clear();
    return found;
}

NDTmpRequestHandler::NDTmpRequestHandler(NabroClientOutEventCallback callback, QObject* owner,
                                         int givenDelayMs)
    : QObject(nullptr), impl(callback), delayMs(givenDelayMs)
{
    // A QObject can change threads only while it has no parent, hence the null parent above.
    if (owner != nullptr)
        moveToThread(owner->thread());
}

bool NDTmpRequestHandler::PostEvent(uint32_t event, const void* payload, NabroUint size)
{
    auto posted = SmartButFakeEvent::create();
    posted->event = event;
    if (payload != nullptr && size > 0)
        posted->payload.assign(static_cast<const char*>(payload),
                               static_cast<const char*>(payload) + size);
    impl.Post(std::move(posted));
    // A child timer: a run still due when the handler goes is dropped with it.
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this,
            [this, timer]
            {
                // deleteLater, since the timer is still emitting the signal that runs this.
                timer->deleteLater();
                OnProcessEvents();
            });
    // Posts at 0 and 300 ms with a delay of 1000 give runs at 1000 and 1300 ms, which find 2 and 0
    // events.
    timer->start(delayMs);
    return true;
}

std::vector<size_t> NDTmpRequestHandler::Runs() const
{
    std::lock_guard<std::mutex> lock(runsMutex);
    return runs;
}

void NDTmpRequestHandler::OnProcessEvents()
{
    const size_t found = impl.Process();
    std::lock_guard<std::mutex> lock(runsMutex);
    runs.push_back(found);
}
