#pragma once
// The situations a do-not-show-again message is shown for (NDCheckBoxMessage); the controller
// names them when it asks for one.

namespace NDCheckBoxMessageDefs
{
enum Operation
{
    ScheduledRoomWarning = 0,
    MultipleShares = 1,
    NoOperation = 2,
};
}  // namespace NDCheckBoxMessageDefs
