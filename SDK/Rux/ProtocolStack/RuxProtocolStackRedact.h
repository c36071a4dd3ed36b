#pragma once
// The one redaction of secrets for every SENT/RECEIVED line of the signaling layers: the values of
// elements and attributes whose local name (any namespace prefix removed) is a secret's name are
// written as "***", at every level of the document. The names are the long ones below plus the
// compact aliases a layer passes for its own vocabulary.
//
// Secrets: SRTP keys and salts, ICE passwords, passwords, PINs, session keys, tokens and
// authentication information. The text need not be well-formed: a cut document is redacted up to
// where it ends, and an unterminated secret value is replaced to the end.

#include <cstddef>

#include "RuxLog.h"
#include "RuxString.h"

// Appends the redacted text to output; false when an append fails. extraNames: null-terminated list
// of further secret names (compact aliases), or null.
bool RuxProtocolStackRedact(const char* text, size_t length, const char* const* extraNames,
                            RuxString* output);
// Logs the text redacted, when the level is enabled for the category (cut to the log's line size).
void RuxProtocolStackLogRedacted(uint32_t level, RuxLogCategory category, const char* text,
                                 size_t length, const char* const* extraNames);
