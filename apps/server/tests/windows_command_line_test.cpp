// The Windows command line the server hands CreateProcessW, and the PATH lookup before it. Checked here on
// every system; the real Windows splitting of these lines is checked under Wine (tests/wine/).
#include "commands/windows_command_line.hpp"

#include "sopora/protocol/power_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <set>
#include <string>
#include <vector>

namespace sopora::server {
namespace {

namespace power = protocol::power;

std::wstring wide(std::string_view text) {
    return {text.begin(), text.end()};  // ASCII only, which is all these cases hold
}

// How a Windows program splits its command line (CommandLineToArgvW, and the C runtime since 2008), written
// out independently of the quoting so the two can be checked against each other. Arguments only: the
// program name in front is taken off first by the caller.
std::vector<std::wstring> splitLikeWindows(std::wstring_view line) {
    std::vector<std::wstring> arguments;
    std::size_t i = 0;
    for (;;) {
        while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) {
            ++i;
        }
        if (i == line.size()) {
            return arguments;
        }
        std::wstring argument;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != L' ' && line[i] != L'\t'))) {
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == L'\\') {
                ++backslashes;
                ++i;
            }
            if (i < line.size() && line[i] == L'"') {
                argument.append(backslashes / 2, L'\\');
                if (backslashes % 2 == 1) {
                    argument += L'"';
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                argument.append(backslashes, L'\\');
                if (i < line.size() && (quoted || (line[i] != L' ' && line[i] != L'\t'))) {
                    argument += line[i++];
                }
            }
        }
        arguments.push_back(std::move(argument));
    }
}

TEST(WindowsCommandLine, QuotesOnlyWhatWouldOtherwiseBeSplitOrLost) {
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"/s", L"/s"},
        {L"C:\\path\\to", L"C:\\path\\to"},  // backslashes without a quote are literal
        {L"", L"\"\""},                      // an empty argument must not vanish
        {L"two words", L"\"two words\""},
        {L"tab\there", L"\"tab\there\""},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},  // quotes are escaped
        {L"a\\\"b", L"\"a\\\\\\\"b\""},          // a backslash before a quote doubles, plus the escape
        {L"C:\\dir with space\\", L"\"C:\\dir with space\\\\\""},  // trailing backslash before the closing quote
    };
    for (const auto& [argument, expected] : cases) {
        EXPECT_EQ(quoteWindowsArgument(argument), expected);
    }
}

TEST(WindowsCommandLine, EveryPowerCommandLineSplitsBackIntoItsArguments) {
    const power::CommandLine lines[] = {
        power::kWindowsCommands.shutdown,      power::kWindowsCommands.restart,
        power::kWindowsCommands.sleep.suspend, *power::kWindowsCommands.sleep.hibernateOff,
        power::kWindowsCommands.sleep.lock,
    };
    for (const auto& line : lines) {
        std::vector<std::wstring> arguments;
        for (const auto argument : line.arguments) {
            arguments.push_back(wide(argument));
        }
        const auto commandLine = windowsCommandLine(wide(line.program), arguments);
        ASSERT_TRUE(commandLine.starts_with(wide(line.program) + L" "));
        EXPECT_EQ(splitLikeWindows(std::wstring_view(commandLine).substr(line.program.size())), arguments);
    }
    EXPECT_EQ(windowsCommandLine(L"shutdown", std::vector<std::wstring>{L"/s", L"/f", L"/t", L"0"}),
              L"shutdown /s /f /t 0");
}

TEST(WindowsCommandLine, AwkwardArgumentsSurviveTheRoundTrip) {
    const std::vector<std::wstring> arguments = {
        L"",
        L"\"",
        L"\\",
        L"\\\\\"",
        L"a b\\",
        L"\"quoted\" and \\\"escaped\\\"",
        L" \t",
        L"end\\\\",
        L"x\"\"y",
        L"C:\\Program Files\\",
        L"'single' $dollar ;semi",
    };
    const auto commandLine = windowsCommandLine(L"prog", arguments);
    EXPECT_EQ(splitLikeWindows(std::wstring_view(commandLine).substr(4)), arguments);
}

TEST(WindowsCommandLine, ProgramNameWithASpaceIsQuotedWithoutEscapes) {
    EXPECT_EQ(windowsCommandLine(L"Sopora Server", std::vector<std::wstring>{L"x"}), L"\"Sopora Server\" x");
}

TEST(WindowsCommandLine, FindsProgramImagesOnPathOnly) {
    const std::set<std::wstring> files = {
        L"C:\\Stubs\\shutdown.exe",
        L"C:\\Windows\\System32\\shutdown.exe",
        L"C:\\Windows\\System32\\powercfg.exe",
        L"C:\\Batch\\powershell.bat",
        L"D:\\Tools\\tool.COM",
        L"C:\\Windows\\System32\\tool.exe",
        L"relative\\powercfg.exe",
        L"\\\\server\\share\\net.exe",
    };
    // Windows file names ignore case.
    const auto lower = [](std::wstring text) {
        std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
        return text;
    };
    const auto isFile = [&](const std::wstring& path) {
        return std::any_of(files.begin(), files.end(),
                           [&](const std::wstring& file) { return lower(file) == lower(path); });
    };
    const std::wstring path =
        L"C:\\Stubs;;\"D:\\Tools\\\";relative;C:\\Batch;C:\\Windows\\System32\\;\\\\server\\share";
    const std::wstring pathext = L".COM;.EXE;.BAT;.CMD";
    struct Case {
        const wchar_t* name;
        std::wstring_view extensions;
        std::optional<std::wstring> expected;
    };
    const Case cases[] = {
        {L"shutdown", pathext, L"C:\\Stubs\\shutdown.exe"},              // earlier directory wins
        {L"powercfg", pathext, L"C:\\Windows\\System32\\powercfg.exe"},  // relative entries never searched
        {L"tool", pathext, L"D:\\Tools\\tool.COM"},                      // quoted entry, PATHEXT order
        {L"tool", L".EXE", L"C:\\Windows\\System32\\tool.exe"},          // only the extensions asked for
        {L"powershell", pathext, std::nullopt},                          // batch files are not images
        {L"shutdown.exe", L"", L"C:\\Stubs\\shutdown.exe"},              // an image extension given is kept
        {L"net", L"", L"\\\\server\\share\\net.exe"},                    // default extensions, UNC directory
        {L"C:\\Stubs\\shutdown", pathext, std::nullopt},                 // names only, never paths
        {L"missing", pathext, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto found = findProgramOnPath(c.name, path, c.extensions, isFile);
        EXPECT_EQ(found ? std::optional(lower(*found)) : std::nullopt,
                  c.expected ? std::optional(lower(*c.expected)) : std::nullopt)
            << std::string(c.name, c.name + std::wcslen(c.name));
    }
}

}  // namespace
}  // namespace sopora::server
