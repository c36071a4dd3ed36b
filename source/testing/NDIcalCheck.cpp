// Test-only reader of a calendar file with libical: parses it and runs libical's check of RFC
// 5545's restrictions (required, allowed and repeated properties per component) on the result.
// Prints every problem libical found, one per line, and "ok" when there was none.
// Exit status: 0 valid, 1 problems found, 2 unreadable file.

#include <libical/ical.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace
{
int PrintProblems(icalcomponent* component)
{
    int count = 0;
    for (icalproperty* p = icalcomponent_get_first_property(component, ICAL_XLICERROR_PROPERTY);
         p != nullptr; p = icalcomponent_get_next_property(component, ICAL_XLICERROR_PROPERTY))
    {
        std::printf("%s: %s\n", icalcomponent_kind_to_string(icalcomponent_isa(component)),
                    icalproperty_get_xlicerror(p));
        ++count;
    }
    for (icalcomponent* c = icalcomponent_get_first_component(component, ICAL_ANY_COMPONENT);
         c != nullptr; c = icalcomponent_get_next_component(component, ICAL_ANY_COMPONENT))
        count += PrintProblems(c);
    return count;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s file.ics\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in)
        return 2;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    icalcomponent* calendar = icalparser_parse_string(text.c_str());
    if (calendar == nullptr)
    {
        std::printf("not parsed\n");
        return 1;
    }
    int problems = 0;
    if (icalcomponent_isa(calendar) != ICAL_VCALENDAR_COMPONENT)
    {
        std::printf("not a VCALENDAR\n");
        ++problems;
    }
    // The check adds what it finds as X-LIC-ERROR properties, beside the parser's own.
    const bool restrictionsHold = icalrestriction_check(calendar) != 0;
    problems += PrintProblems(calendar);
    if (!restrictionsHold && problems == 0)
    {
        std::printf("restriction check failed\n");
        ++problems;
    }
    icalcomponent_free(calendar);
    if (problems != 0)
        return 1;
    std::printf("ok\n");
    return 0;
}
