#pragma once
// Space-separated word lists, as CameraControl and RecorderStatus hold them. Only the space
// character separates words; leading, trailing and repeated spaces are allowed. None of these
// allocate except Append.

#include <cstddef>

#include "RuxString.h"

// The next word at or after *position: its start and length, and *position moved past it. False
// at the end of the list (or for a missing argument).
bool RuxCsConfDataWordListNext(const RuxString* list, size_t* position, size_t* wordStart,
                               size_t* wordLength);
// The number of words (0 for a missing list).
size_t RuxCsConfDataWordListCount(const RuxString* list);
// True when some word of the list equals the first n characters of word, n being that list word's
// length: a list word that is a leading part of word matches ("Cam" matches "Camera").
bool RuxCsConfDataWordListContains(const RuxString* list, const char* word);
// Appends one space when the list is not empty, then the word. False (list unchanged) on
// allocation failure.
bool RuxCsConfDataWordListAppend(RuxString* list, const char* word);

// The leading-part rule of Contains for one word of a list: the first length bytes at start
// equal the first length characters of word.
bool RuxCsConfDataWordIsLeadingPart(const char* start, size_t length, const char* word);
