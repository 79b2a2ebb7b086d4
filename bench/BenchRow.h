#pragma once

// One row of the table scripts/bench prints at the end of a run. Every
// benchmark program prints its rows with printRow, after its own report; the
// table script reads nothing else from the program's output:
//
//   @row | <measure> | <value> | <peer> | <ratio> | <goal>
//
//   measure  what is measured, unique within the program ("(c) 256 empty nodes")
//   value    the measured value with its unit ("31.2 us", "3.4 % of a core")
//   peer     what it is compared with, with its value ("JUCE 33.0 us"), or "-"
//   ratio    the comparison as one number (how many times better or worse
//            than the peer, as the goal states it), or "-" without a peer
//   goal     "<op> <number>" with op one of >=, <=, > or <, and the number as
//            plain text or with a "%" or "x" after it; it applies to the ratio
//            when there is one, else to the number the value starts with;
//            "-" for none
//
// A field never holds "|". A row with a value of "-" tells that the program
// could not measure it (the table shows it as not measured).

#include <cstdarg>
#include <cstdio>
#include <string>

namespace zel::bench
{
inline std::string format (const char* pattern, ...)
{
    char text[512];
    va_list args;
    va_start (args, pattern);
    std::vsnprintf (text, sizeof (text), pattern, args);
    va_end (args);
    std::string result (text);
    for (auto& c : result)
        if (c == '|')
            c = '/';
    return result;
}

inline void printRow (const std::string& measure, const std::string& value, const std::string& peer,
                      const std::string& ratio, const std::string& goal)
{
    std::printf ("@row | %s | %s | %s | %s | %s\n", measure.c_str(), value.c_str(),
                 peer.empty() ? "-" : peer.c_str(), ratio.empty() ? "-" : ratio.c_str(), goal.empty() ? "-" : goal.c_str());
    std::fflush (stdout);
}

// A row with a numeric ratio (printed with two decimals).
inline void printRow (const std::string& measure, const std::string& value, const std::string& peer,
                      double ratio, const std::string& goal)
{
    printRow (measure, value, peer, format ("%.2f", ratio), goal);
}
} // namespace zel::bench
