#pragma once
// The text to show for a key of the translation context "QTND": the newest installed translator
// that knows the key gives it, else the key itself. Nothing is cached, so a lookup after a change
// of language gives the new language. Callable from any thread.

#include <QString>

// A null key gives the empty text.
QString NDBrandedText(const char* key);
