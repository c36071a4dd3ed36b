// The bridge's alarm report: when the library raises or clears alarms, the whole alarm state is
// read and the call window gets one list of every alarm in effect (an empty one too, so that a
// cleared alarm disappears); the log lists them when the list changed. Runs on the bridge thread.

#include <cstdint>

#include "NDLog.h"
#include "NDNabroClientPlugIn.h"
#include "NDRequestResponseAlarmReporting.h"

namespace
{
constexpr int kAlarmSlots = 14;
// The slot the call window does not show: fewer sources decoded for high CPU usage.
constexpr int kSourcesReducedForCpuSlot = 9;

// The record of NABRO_CLIENT_REQUEST_GET_ALARMS: whether each slot is in effect, then its level.
struct NDAlarmsRecord
{
    uint8_t inEffect[kAlarmSlots];
    uint32_t levels[kAlarmSlots];
};
static_assert(sizeof(NDAlarmsRecord) == 72);
}  // namespace

void NDNabroClientPlugIn::OnAlarmUpdateNeeded()
{
    auto record = NDZeroedRecord<NDAlarmsRecord>();
    if (api.sendRequest(NABRO_CLIENT_REQUEST_GET_ALARMS, &record, sizeof record) != 0)
        return;
    // The list at INFO for each call's first report and each change, a repeat of the same list
    // at DEBUG.
    uint32_t inEffect = 0;
    for (int slot = 0; slot < kAlarmSlots; ++slot)
        if (record.inEffect[slot] != 0)
            inEffect |= 1u << slot;
    const bool changed = inEffect != loggedAlarmsInEffect;
    loggedAlarmsInEffect = inEffect;
    auto* report = new NDRequestResponseAlarmReporting();
    for (int slot = 0; slot < kAlarmSlots; ++slot)
    {
        if (record.inEffect[slot] == 0)
            continue;
        ND_LOG(changed ? ND_LOG_INFO : ND_LOG_DEBUG,
               QStringLiteral("Alarm in effect:  %1").arg(slot));
        if (slot == kSourcesReducedForCpuSlot)
            ND_LOG(changed ? ND_LOG_WARNING : ND_LOG_DEBUG,
                   QStringLiteral(
                       "Received warning - NABRO_CLIENT_ALARM_TYPE_RX_SOURCES_REDUCED_CPU"));
        // Levels other than 1 and 2 become 0 there.
        if (const auto entry = NDAlarmEntryFromClient(slot, static_cast<int>(record.levels[slot])))
            report->AddAlarm(*entry);
    }
    SendResponse(report);
}
