// The Windows command line the server hands CreateProcessW, and the system program it starts. Checked here on
// every system; the real Windows splitting of these lines is checked under Wine (tests/wine/).
#include "commands/windows_command_line.hpp"

#include "sopora/protocol/power_commands.hpp"

#include <gtest/gtest.h>

#include <cwchar>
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

TEST(WindowsCommandLine, SystemProgramsAreFilesOfTheSystemFolderOnly) {
    struct Case {
        const wchar_t* name;
        const wchar_t* systemDirectory;
        std::optional<std::wstring> expected;
    };
    const Case cases[] = {
        {L"shutdown", L"C:\\Windows\\system32", L"C:\\Windows\\system32\\shutdown.exe"},
        {L"powercfg", L"C:\\Windows\\system32\\", L"C:\\Windows\\system32\\powercfg.exe"},
        {L"powershell", L"C:\\Windows\\system32", L"C:\\Windows\\system32\\WindowsPowerShell\\v1.0\\powershell.exe"},
        {L"shutdown", L"D:\\Win Dows\\System32", L"D:\\Win Dows\\System32\\shutdown.exe"},
        // Never a path, a name with an extension, or a folder that could not be asked.
        {L"C:\\Stubs\\shutdown", L"C:\\Windows\\system32", std::nullopt},
        {L"..\\shutdown", L"C:\\Windows\\system32", std::nullopt},
        {L"shutdown.bat", L"C:\\Windows\\system32", std::nullopt},
        {L"", L"C:\\Windows\\system32", std::nullopt},
        {L"shutdown", L"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(systemProgramPath(c.name, c.systemDirectory), c.expected)
            << std::string(c.name, c.name + std::wcslen(c.name));
    }
}

}  // namespace
}  // namespace sopora::server
