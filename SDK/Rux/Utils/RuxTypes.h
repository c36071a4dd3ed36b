#pragma once
// Basic types and helpers shared by every SDK module.

#include <cstddef>
#include <cstdint>

#define RUX_TRUE true
#define RUX_FALSE false

typedef bool RuxBool;

namespace rux::detail
{
// The source path of a translation unit without its extension ("SDK/Rux/Utils/RuxString"),
// computed at compile time. The build maps the project root away from __FILE__.
template <std::size_t N>
struct SourcePath
{
    char text[N] = {};
    constexpr explicit SourcePath(const char (&file)[N])
    {
        std::size_t end = N - 1;
        for (std::size_t i = N - 1; i > 0; --i)
        {
            if (file[i - 1] == '/')
                break;
            if (file[i - 1] == '.')
            {
                end = i - 1;
                break;
            }
        }
        for (std::size_t i = 0; i < end; ++i) text[i] = file[i];
    }
};
}  // namespace rux::detail

// The calling file's module path, as used in log records and assertion reports.
#define RUX_SOURCE_PATH                                                                  \
    (                                                                                    \
        []() -> const char*                                                              \
        {                                                                                \
            static constexpr ::rux::detail::SourcePath<sizeof(__FILE__)> path{__FILE__}; \
            return path.text;                                                            \
        }())
