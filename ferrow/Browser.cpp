#include "Browser.h"

#if JUCE_LINUX || JUCE_BSD
 #include <algorithm>
 #include <cerrno>
 #include <cstdlib>
 #include <string>
 #include <string_view>
 #include <sys/wait.h>
 #include <unistd.h>
#endif

namespace ferrow
{
namespace
{
bool isUrlCharacter (juce::juce_wchar c)
{
    // The characters of RFC 3986 less those a shell or an opener script could read as more than text
    // ($ ' ( ) * ; ! and the brackets, which only IPv6 hosts need); a downloads page needs none of them.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || juce::String ("-._~:/?#@&+,=%").containsChar (c);
}

bool isHexDigit (juce::juce_wchar c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isPlainHost (const juce::String& authority)
{
    const auto host = authority.upToFirstOccurrenceOf (":", false, false);
    const auto port = authority.fromFirstOccurrenceOf (":", false, false);

    if (host.isEmpty() || ! host.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-")
        || host.startsWithChar ('.') || host.startsWithChar ('-'))
        return false;

    if (! authority.containsChar (':'))
        return true;

    // A port is 1 to 65535 in plain digits; anything else is no address a browser should be sent to.
    return port.isNotEmpty() && port.length() <= 5 && port.containsOnly ("0123456789")
        && port.getIntValue() >= 1 && port.getIntValue() <= 65535;
}
} // namespace

juce::String checkedWebAddress (const juce::String& text)
{
    if (text.isEmpty() || text.length() > maxWebAddressLength || ! text.startsWithIgnoreCase ("https://"))
        return {};

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        if (! isUrlCharacter (*p))
            return {};

        if (*p == '%' && ! (isHexDigit (p[1]) && isHexDigit (p[2])))
            return {};
    }

    const auto rest = text.substring (8);
    const auto authorityEnd = rest.indexOfAnyOf ("/?#");
    const auto authority = authorityEnd < 0 ? rest : rest.substring (0, authorityEnd);

    // No user info ("https://good.example@elsewhere/"), no bracketed or escaped hosts.
    if (! isPlainHost (authority))
        return {};

    return text;
}

bool openInWebBrowser (const juce::String& address)
{
    const auto checked = checkedWebAddress (address);

    if (checked.isEmpty())
        return false;

   #if JUCE_LINUX || JUCE_BSD
    // The opener is looked up here, so the child only has to exec it. PATH is taken as the bytes it
    // is: a folder's name need not be UTF-8, and it never becomes text.
    std::string program;
    const char* path = std::getenv ("PATH");
    const std::string_view entries (path != nullptr ? path : "/usr/bin:/bin");

    for (size_t start = 0; start <= entries.size() && program.empty();)
    {
        const auto end = std::min (entries.find (':', start), entries.size());
        auto dir = std::string (entries.substr (start, end - start));
        start = end + 1;

        if (dir.empty() || dir.front() != '/')
            continue; // a relative entry would depend on the host's working folder

        while (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();

        const auto candidate = (dir == "/" ? std::string() : dir) + "/xdg-open";

        if (::access (candidate.c_str(), X_OK) == 0)
            program = candidate;
    }

    if (program.empty())
        return false;

    const std::string argument = checked.toStdString();
    char* const argv[] = { const_cast<char*> ("xdg-open"), const_cast<char*> (argument.c_str()), nullptr };

    const auto child = ::fork();

    if (child < 0)
        return false;

    if (child == 0)
    {
        // A grandchild runs the opener in its own session, so nobody waits for the browser and no
        // zombie is left in the host.
        ::setsid();
        const auto opener = ::fork();

        if (opener == 0)
        {
            ::execv (program.c_str(), argv);
            ::_exit (127);
        }

        ::_exit (opener < 0 ? 1 : 0);
    }

    int status = 0;

    while (::waitpid (child, &status, 0) < 0 && errno == EINTR)
    {
    }

    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
   #else
    return juce::URL (checked).launchInDefaultBrowser();
   #endif
}
} // namespace ferrow
