// Log listeners and the selection keywords. Everything runs under the log mutex.
#include <cstring>

#include "RuxAssert.h"
#include "RuxLog.h"
#include "RuxLogInternal.h"
#include "RuxStdCLib.h"
#include "RuxString.h"
#include "RuxUint64.h"
#include "RuxVector.h"

using namespace rux::log;

namespace
{
constexpr RuxLogLevelSet kAllLevels = RUX_LOG_ALL_LEVELS;
// Room for 1023 characters of selection text and the terminator.
constexpr size_t kSelectionBufferSize = 1024;

constexpr RuxLogLevelSet bit(uint32_t level)
{
    return RUX_LOG_LEVEL_BIT(level);
}

// A temporary category set from the log's allocator, destructed at scope end.
struct TempSet
{
    RuxBitset set;
    // The allocator comes from the log's shared state, and the functions here construct a TempSet
    // while the log mutex is held.
    TempSet() { RuxBitsetConstruct(&set, &g_state.allocator); }
    ~TempSet() { RuxBitsetDestruct(&set); }
    // A copy would leave two owners of one bitset, and both destructors would destruct it.
    TempSet(const TempSet&) = delete;
    TempSet& operator=(const TempSet&) = delete;
};

// The levels a level word stands for when it is not marked exact. SENT/RECEIVED and ENTER/LEAVE go
// together in every case; when removing, FATAL to DEBUG stand for themselves alone.
constexpr RuxLogLevelSet levelAndMoreSevere(uint32_t level, bool removing)
{
    if (level == RUX_LOG_SENT || level == RUX_LOG_RECEIVED)
        return bit(RUX_LOG_SENT) | bit(RUX_LOG_RECEIVED);
    if (level == RUX_LOG_ENTER || level == RUX_LOG_LEAVE)
        return bit(RUX_LOG_ENTER) | bit(RUX_LOG_LEAVE);
    // The bits below level + 1 are this level and the more severe ones, which have smaller
    // numbers. WARNING is 2, so bit(3) - 1 = 8 - 1 = 7, which is FATAL, ERROR and WARNING. SENT to
    // LEAVE must have returned above, or they would pull in the severities below them.
    return removing ? bit(level) : bit(level + 1) - 1;
}

// Summary update after a change that touched the levels in m and the categories in s.
bool updateSummaries(RuxLogListener* listener, RuxLogLevelSet m, const RuxBitset* s)
{
    // Both summaries are derived from the per-level sets. The touched parts are dropped first and
    // then put back from those sets, so a category or level that lost its last entry simply does
    // not return.
    RuxBitsetSubtract(&listener->categories, s);
    RuxUint64RemoveBits(&listener->levelMask, m);
    TempSet taken;
    bool ok = true;
    // Every level is visited, not just those in m, since a touched category may still be taken at
    // an untouched level. If a category loses ERROR but keeps INFO, it must stay in the summary.
    for (uint32_t level = 0; level < RUX_LOG_NUM_LEVELS; ++level)
    {
        // The call stands before && so that it also runs when ok is already false. The same order
        // is used for the other calls that must not be skipped after a failure.
        ok = RuxBitsetUnion(&taken.set, &listener->levels[level]) && ok;
        if ((m & bit(level)) && !RuxBitsetIsEmpty(&listener->levels[level]))
            RuxUint64AddBits(&listener->levelMask, bit(level));
    }
    RuxBitsetIntersect(&taken.set, s);
    return RuxBitsetUnion(&listener->categories, &taken.set) && ok;
}

// Ends every change: summaries, then the log's union sets (in any case, also after a failure).
bool finishChange(RuxLogListener* listener, RuxLogLevelSet m, const RuxBitset* s, bool ok)
{
    ok = updateSummaries(listener, m, s) && ok;
    RecomputeUnions();
    return ok;
}

// The ids that are not registered must be all in the set or all out of it. A set with one
// registered id and the unregistered id 300 alone is refused.
bool uniformOutsideRegistered(const RuxBitset* categories)
{
    return RuxBitsetIsUniformOutside(categories, &g_state.registered, RUX_LOG_MAX_CATEGORIES);
}

enum class Change
{
    kSet,
    kAdd,
    kRemove
};

// Shared body of the three calls that take a category set. The arguments are checked before
// anything changes, so a refused call leaves the listener as it was. A bitset failure after that
// also gives false, but part of the change may then be in place.
bool changeCategoriesForLevel(RuxLogListener* listener, const RuxBitset* categories, uint32_t level,
                              Change change)
{
    if (level >= RUX_LOG_NUM_LEVELS)
        return false;
    // Declared before the TempSet, so the set is destructed while the mutex is still held.
    RuxMutexGuard lock(&g_state.mutex);
    if (!uniformOutsideRegistered(categories))
        return false;
    RuxBitset* target = &listener->levels[level];
    TempSet touched;  // the categories whose membership may change
    bool ok = RuxBitsetUnion(&touched.set, categories);
    switch (change)
    {
        case Change::kSet:
            // The old members leave this level, so they must be noted before the assignment
            // overwrites them. Replacing {a} by {b} touches both; without a, the category summary
            // would go on listing it.
            ok = RuxBitsetUnion(&touched.set, target) && ok;
            ok = RuxBitsetAssign(target, categories) != nullptr && ok;
            break;
        case Change::kAdd:
            ok = RuxBitsetUnion(target, categories) && ok;
            break;
        case Change::kRemove:
            RuxBitsetSubtract(target, categories);
            break;
    }
    return finishChange(listener, bit(level), &touched.set, ok);
}

bool changeLevelsForCategory(RuxLogListener* listener, RuxLogLevelSet levels,
                             RuxLogCategory category, Change change)
{
    // The bits beyond the known levels must be all 0 or all 1. A complement such as ~bit(level) is
    // therefore accepted, while a single stray high bit is refused.
    if (!RuxUint64IsUniformOutside(&levels, kAllLevels))
        return false;
    RuxMutexGuard lock(&g_state.mutex);
    if (!IsRegistered(category))
        return false;
    const uint32_t id = static_cast<uint32_t>(category);
    bool ok = true;
    for (uint32_t level = 0; level < RUX_LOG_NUM_LEVELS; ++level)
    {
        // Set writes every level: selected ones gain the category and the rest lose it. Add leaves
        // unselected levels alone, and Remove clears the selected ones.
        const bool selected = (levels & bit(level)) != 0;
        if (selected && change != Change::kRemove)
            ok = RuxBitsetSet(&listener->levels[level], id) && ok;
        else if (selected || change == Change::kSet)
            RuxBitsetClear(&listener->levels[level], id);
    }
    TempSet touched;
    ok = RuxBitsetSet(&touched.set, id) && ok;
    // Set can change any level, so all of them are rebuilt. For Add and Remove the mask trims the
    // high bits that the uniform check let through.
    const RuxLogLevelSet m = change == Change::kSet ? kAllLevels : levels & kAllLevels;
    return finishChange(listener, m, &touched.set, ok);
}

// ---- Selection language ----

struct Token
{
    bool remove = false;
    bool exact = false;
    // Matters on the first token of a text, where it stops the old selection from being cleared.
    bool keep = false;
    RuxLogLevelSet levels = 0;
    RuxLogCategory category = -1;  // -1: all categories
};

bool isAllWord(const char* text)
{
    return std::strcmp(text, "*") == 0 || RuxStrCaseCmp(text, "all") == 0;
}
bool isNoneWord(const char* text)
{
    return RuxStrCaseCmp(text, "none") == 0;
}

// Parses one token (written into: the "@" is replaced by a terminator); false for an unknown word.
bool parseToken(char* text, Token* token)
{
    // Marks may be repeated and come in any order, so "-=sent" and "=-sent" mean the same.
    for (;; ++text)
    {
        if (*text == '!' || *text == '-')
            token->remove = true;
        else if (*text == '=')
            token->exact = true;
        else if (*text == '+')
            token->keep = true;
        else
            break;
    }
    char* categoryPart = std::strchr(text, '@');
    if (categoryPart)
        *categoryPart++ = '\0';

    // The count of levels stands for "no single level". It stays so after "all" and "none", whose
    // full level set the last step must not replace. That step comes after the category part
    // because "@none" can still turn the token into a removal: "info" adds 15, but "info@none"
    // takes away 8 alone.
    uint32_t level = RUX_LOG_NUM_LEVELS;
    if (isAllWord(text))
        token->levels = kAllLevels;
    else if (isNoneWord(text))
    {
        token->levels = kAllLevels;
        token->remove = true;
    }
    else if ((level = RuxLogLevelFromName(text)) == RUX_LOG_NUM_LEVELS)
        return false;

    // After "@none" the category keeps its default of -1, so the removal applies to all
    // categories.
    if (!categoryPart || isAllWord(categoryPart))
        token->category = -1;
    else if (isNoneWord(categoryPart))
        token->remove = true;
    else if ((token->category = RuxLogGetCategoryByName(categoryPart)) == -1)
        return false;

    // The exact mark selects exactly one level, also for SENT and ENTER.
    if (level != RUX_LOG_NUM_LEVELS)
        token->levels = token->exact ? bit(level) : levelAndMoreSevere(level, token->remove);
    return true;
}

// Works through the public change calls, which lock the log mutex again while the selection parser
// already holds it. The mutex must therefore stay re-entrant.
bool applyToken(RuxLogListener* listener, const Token& token)
{
    if (token.category != -1)
        return token.remove
                   ? RuxLogListenerRemoveLevelsForCategory(listener, token.levels, token.category)
                   : RuxLogListenerAddLevelsForCategory(listener, token.levels, token.category);
    bool ok = true;
    // The set of all categories also covers ids that are not registered yet, so a category
    // registered later takes part at once. A named category changes its own id alone.
    for (uint32_t level = 0; level < RUX_LOG_NUM_LEVELS; ++level)
    {
        if (!(token.levels & bit(level)))
            continue;
        ok = (token.remove
                  ? RuxLogListenerRemoveCategoriesForLevel(listener, &g_state.allCategories, level)
                  : RuxLogListenerAddCategoriesForLevel(listener, &g_state.allCategories, level)) &&
             ok;
    }
    return ok;
}

// ---- Printing a selection ----

struct Keyword
{
    const char* word;
    RuxLogLevelSet levels;
};

// The printed form's table, in order ("all"; level-and-more-severe words; exact words).
constexpr Keyword kKeywords[] = {
    {"all", kAllLevels},
    {"debug", levelAndMoreSevere(RUX_LOG_DEBUG, false)},
    {"info", levelAndMoreSevere(RUX_LOG_INFO, false)},
    {"warning", levelAndMoreSevere(RUX_LOG_WARNING, false)},
    {"error", levelAndMoreSevere(RUX_LOG_ERROR, false)},
    {"fatal", levelAndMoreSevere(RUX_LOG_FATAL, false)},
    {"=error", bit(RUX_LOG_ERROR)},
    {"=warning", bit(RUX_LOG_WARNING)},
    {"=info", bit(RUX_LOG_INFO)},
    {"=debug", bit(RUX_LOG_DEBUG)},
    {"sent", levelAndMoreSevere(RUX_LOG_SENT, false)},
    {"=sent", bit(RUX_LOG_SENT)},
    {"=received", bit(RUX_LOG_RECEIVED)},
    {"enter", levelAndMoreSevere(RUX_LOG_ENTER, false)},
    {"=enter", bit(RUX_LOG_ENTER)},
    {"=leave", bit(RUX_LOG_LEAVE)},
};

// Accumulates formatted pieces in a caller's buffer; length is the full length, which may exceed
// the size.
struct BoundedWriter
{
    char* buffer;
    size_t size;
    size_t length = 0;
    bool printed = false;

    void word(const char* text, const char* categoryName)
    {
        // Once the buffer is full, further words are formatted into no room and just counted. With
        // 8 bytes, "info" leaves 4; " debug@RuxMemory" then puts " de" and a terminator there, and
        // length still becomes 20.
        char* at = length < size ? buffer + length : nullptr;
        const size_t room = length < size ? size - length : 0;
        length += RuxSNPrintf(at, room, "%s%s%s%s", printed ? " " : "", text,
                              categoryName ? "@" : "", categoryName ? categoryName : "");
        printed = true;
    }
};

// Walks the table from wide to narrow words and prints a word when all its levels are wanted and
// at least one is not covered yet. For FATAL, WARNING, INFO and DEBUG (29), "debug" (31) to
// "error" (3) do not fit because ERROR is absent, so the result is "fatal =warning =info =debug".
void printKeywords(BoundedWriter* writer, RuxLogLevelSet levels, RuxLogLevelSet covered,
                   const char* categoryName)
{
    for (const Keyword& keyword : kKeywords)
    {
        const bool inLevels = (keyword.levels & ~levels) == 0;
        const bool inCovered = (keyword.levels & ~covered) == 0;
        if (!inLevels || inCovered)
            continue;
        writer->word(keyword.word, categoryName);
        covered |= keyword.levels;
    }
}

}  // namespace

// ---- Construction and properties ----

RuxLogListener* RuxLogListenerConstruct(RuxLogListener* listener, RuxLogListenerCallback callback,
                                        void* data, RuxAllocator* allocator)
{
    // A new listener selects nothing and is not on the log's list; it receives records after a
    // selection has been made and RuxLogAddListener called.
    listener->callback = callback;
    for (RuxBitset& set : listener->levels) RuxBitsetConstruct(&set, allocator);
    listener->levelMask = 0;
    RuxBitsetConstruct(&listener->categories, allocator);
    // Verbose is atomic because its getter and setter do not take the log mutex.
    listener->verbose.store(true, std::memory_order_relaxed);
    listener->data = data;
    return listener;
}

// This neither locks the mutex nor takes the listener off the log's list, so RuxLogRemoveListener
// has to come first.
void RuxLogListenerDestruct(RuxLogListener* listener)
{
    for (RuxBitset& set : listener->levels) RuxBitsetDestruct(&set);
    RuxBitsetDestruct(&listener->categories);
    listener->levelMask = 0;
    listener->callback = nullptr;
    listener->data = nullptr;
}

bool RuxLogListenerGetVerbose(const RuxLogListener* listener)
{
    return listener->verbose.load(std::memory_order_relaxed);
}
void RuxLogListenerSetVerbose(RuxLogListener* listener, bool verbose)
{
    listener->verbose.store(verbose, std::memory_order_relaxed);
}
void* RuxLogListenerGetData(const RuxLogListener* listener)
{
    return listener->data;
}

// ---- Queries ----

bool RuxLogListenerIsEnabled(RuxLogListener* listener, uint32_t level, RuxLogCategory category)
{
    // A negative id must be stopped before the cast, which would turn -1 into 4294967295.
    if (level >= RUX_LOG_NUM_LEVELS || category < 0)
        return false;
    RuxMutexGuard lock(&g_state.mutex);
    return RuxBitsetTest(&listener->levels[level], static_cast<uint32_t>(category));
}

RuxLogLevelSet RuxLogListenerGetLevels(RuxLogListener* listener)
{
    RuxMutexGuard lock(&g_state.mutex);
    return listener->levelMask;
}

// A level out of range gives an empty set and true; false means that the copy into out failed.
bool RuxLogListenerGetCategoriesForLevel(RuxLogListener* listener, uint32_t level, RuxBitset* out)
{
    RuxMutexGuard lock(&g_state.mutex);
    if (level >= RUX_LOG_NUM_LEVELS)
    {
        RuxBitsetClearAll(out);
        return true;
    }
    return RuxBitsetAssign(out, &listener->levels[level]) != nullptr;
}

RuxLogLevelSet RuxLogListenerGetLevelsForCategory(RuxLogListener* listener, RuxLogCategory category)
{
    if (category < 0)
        return 0;
    RuxMutexGuard lock(&g_state.mutex);
    RuxLogLevelSet levels = 0;
    for (uint32_t level = 0; level < RUX_LOG_NUM_LEVELS; ++level)
        if (RuxBitsetTest(&listener->levels[level], static_cast<uint32_t>(category)))
            levels |= bit(level);
    return levels;
}

bool RuxLogListenerGetCategories(RuxLogListener* listener, RuxBitset* out)
{
    RuxMutexGuard lock(&g_state.mutex);
    return RuxBitsetAssign(out, &listener->categories) != nullptr;
}

// ---- Changes ----

bool RuxLogListenerSetCategoryLevel(RuxLogListener* listener, uint32_t level,
                                    RuxLogCategory category, bool enable)
{
    if (level >= RUX_LOG_NUM_LEVELS)
        return false;
    RuxMutexGuard lock(&g_state.mutex);
    if (!IsRegistered(category))
        return false;
    const uint32_t id = static_cast<uint32_t>(category);
    bool ok = true;
    if (enable)
        ok = RuxBitsetSet(&listener->levels[level], id);
    else
        RuxBitsetClear(&listener->levels[level], id);
    // Just this category and this level are rebuilt in the summaries. Disabling the category's
    // last level also drops it from the category summary.
    TempSet touched;
    ok = RuxBitsetSet(&touched.set, id) && ok;
    return finishChange(listener, bit(level), &touched.set, ok);
}

bool RuxLogListenerSetCategoriesForLevel(RuxLogListener* listener, const RuxBitset* categories,
                                         uint32_t level)
{
    return changeCategoriesForLevel(listener, categories, level, Change::kSet);
}

bool RuxLogListenerAddCategoriesForLevel(RuxLogListener* listener, const RuxBitset* categories,
                                         uint32_t level)
{
    return changeCategoriesForLevel(listener, categories, level, Change::kAdd);
}

bool RuxLogListenerRemoveCategoriesForLevel(RuxLogListener* listener, const RuxBitset* categories,
                                            uint32_t level)
{
    return changeCategoriesForLevel(listener, categories, level, Change::kRemove);
}

bool RuxLogListenerSetLevelsForCategory(RuxLogListener* listener, RuxLogLevelSet levels,
                                        RuxLogCategory category)
{
    return changeLevelsForCategory(listener, levels, category, Change::kSet);
}

bool RuxLogListenerAddLevelsForCategory(RuxLogListener* listener, RuxLogLevelSet levels,
                                        RuxLogCategory category)
{
    return changeLevelsForCategory(listener, levels, category, Change::kAdd);
}

bool RuxLogListenerRemoveLevelsForCategory(RuxLogListener* listener, RuxLogLevelSet levels,
                                           RuxLogCategory category)
{
    return changeLevelsForCategory(listener, levels, category, Change::kRemove);
}

// The summaries of an empty selection are known, so they are reset directly. The log's unions must
// still be recomputed, or they would go on counting this listener's old selection.
bool RuxLogListenerClear(RuxLogListener* listener)
{
    RuxMutexGuard lock(&g_state.mutex);
    for (RuxBitset& set : listener->levels) RuxBitsetClearAll(&set);
    RuxBitsetClearAll(&listener->categories);
    listener->levelMask = 0;
    RecomputeUnions();
    return true;
}

// ---- Selection language ----

bool RuxLogListenerSetLevelsAndCategoriesFromCStr(RuxLogListener* listener, const char* text,
                                                  bool add)
{
    char buffer[kSelectionBufferSize];
    // Splitting writes terminators into the text, so it works on a copy. A null text counts as
    // empty: it changes nothing and gives true.
    RuxStrLCpy(buffer, text ? text : "", sizeof buffer);
    // Held over all tokens, so other threads that take the mutex do not meet a half-applied
    // selection.
    RuxMutexGuard lock(&g_state.mutex);
    bool first = true;
    char* save = nullptr;
    for (char* word = strtok_r(buffer, " \t,", &save); word;
         word = strtok_r(nullptr, " \t,", &save))
    {
        Token token;
        if (!parseToken(word, &token))
            return false;
        // Runs after the token has been parsed, so an unknown first word leaves the old selection
        // whole. An unknown later word ends the call with the earlier tokens still applied. A
        // first token marked as a removal edits the old selection instead of replacing it.
        if (first && !add && !token.keep && !token.remove)
            RuxLogListenerClear(listener);
        first = false;
        if (!applyToken(listener, token))
            return false;
    }
    return true;
}

size_t RuxLogListenerGetLevelsAndCategoriesAsCStr(RuxLogListener* listener, char* buffer,
                                                  size_t size)
{
    RuxMutexGuard lock(&g_state.mutex);
    RuxLogCategoryRef refs[RUX_LOG_MAX_CATEGORIES];
    const int32_t count = RuxLogGetNumCategories();
    for (int32_t id = 0; id < count; ++id)
        RuxLogCategoryRefConstruct(&refs[id], RuxLogGetCategoryName(id), id);
    RuxVectorSort(refs, refs + count);  // the containers' quicksort, without case

    // Levels that every registered category has are printed once without a category. They then
    // count as covered, so a category lists just what it has beyond them, as in "info
    // debug@RuxMemory".
    RuxLogLevelSet levelsForAll = 0;
    for (uint32_t level = 0; level < RUX_LOG_NUM_LEVELS; ++level)
        if (RuxBitsetContains(&listener->levels[level], &g_state.registered))
            levelsForAll |= bit(level);

    BoundedWriter writer{buffer, size};
    printKeywords(&writer, levelsForAll, 0, nullptr);
    for (int32_t n = 0; n < count; ++n)
        printKeywords(&writer, RuxLogListenerGetLevelsForCategory(listener, refs[n].id),
                      levelsForAll, refs[n].name);
    // With no word printed, nothing has written a terminator yet.
    if (!writer.printed && size > 0)
    {
        const size_t len = writer.length;
        RUX_ASSERT(len == 0);
        buffer[0] = '\0';
    }
    return writer.length;
}

bool RuxLogListenerGetLevelsAndCategoriesAsString(RuxLogListener* listener, RuxString* string)
{
    RuxMutexGuard lock(&g_state.mutex);  // one selection for both attempts
    const size_t length = RuxStringLength(string);
    // The capacity does not count the terminator, hence room + 1 as buffer size below. With no
    // room at all, the first attempt only measures.
    const size_t room = RuxStringCapacity(string) - length;
    size_t needed = RuxLogListenerGetLevelsAndCategoriesAsCStr(
        listener, room ? RuxStringEnd(string) : nullptr, room ? room + 1 : 0);
    if (needed > room)
    {
        if (!RuxStringReserve(string, length + needed))
            return false;
        // The end is asked for again because reserving may have moved the text. The second attempt
        // starts at the old length and overwrites the cut first one.
        needed =
            RuxLogListenerGetLevelsAndCategoriesAsCStr(listener, RuxStringEnd(string), needed + 1);
    }
    RuxStringGrowLength(string, needed);
    return true;
}
