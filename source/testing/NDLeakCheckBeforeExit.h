// The leak check of a sanitized process that ran the toolkit, made at the end of its main rather
// than at its exit.
//
// Every toolkit thread keeps its thread data (152 bytes, with its posted-event and event-loop
// lists) in a slot of the thread-specific data, which the thread frees as its very last step,
// after it has told whoever waits for it that it is done. The toolkit's D-Bus thread (started for
// the session bus by the accessibility bridge as the first event loop runs on X11) and the global
// pool's threads are ended only during the exit: the toolkit's clean-up quits each and goes on as
// soon as it has said it is done. Later in the exit, as the libraries' destructors run, the
// toolkit deletes that slot; a thread that had not taken its last step by then (a busy machine)
// ends without freeing its data, and the sanitizer's own check, which runs after the libraries'
// destructors, reports it as a direct leak from QThread's constructor. At the end of main those
// threads are still running and their data is reached from their own storage, while everything
// of ours is gone. The check there is the process's only one: once a check has run, the
// sanitizer leaves out its own at the exit.

#pragma once

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

inline void NDCheckLeaksBeforeExit()
{
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
}
