#include "SettingsFile.h"

#include <expat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ferrow
{
namespace
{
/** One pass of expat over a settings document, or over a value of one that JUCE may read as XML. Any
    rule broken stops the parser; nothing here recurses. */
struct Judge
{
    enum class Shape
    {
        propertiesFile, // a PROPERTIES root of VALUE entries, whose values may hold XML
        anyElement      // a value's own XML: any elements, only bounded
    };

    explicit Judge (Shape s) : shape (s), parser (XML_ParserCreate ("UTF-8"), &XML_ParserFree)
    {
        XML_SetUserData (parser.get(), this);
        XML_SetXmlDeclHandler (parser.get(), declaration);
        XML_SetElementHandler (parser.get(), start, end);
        XML_SetStartDoctypeDeclHandler (parser.get(), doctype);
        XML_SetEntityDeclHandler (parser.get(), entity);
        XML_SetProcessingInstructionHandler (parser.get(), instruction);
        XML_SetParamEntityParsing (parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    }

    bool feed (const char* bytes, size_t n, bool last)
    {
        return ! refused && XML_Parse (parser.get(), bytes, (int) n, last ? XML_TRUE : XML_FALSE) == XML_STATUS_OK && ! refused;
    }

    bool sound() const { return ! refused && rootSeen && depth == 0; }

private:
    void refuse()
    {
        refused = true;
        XML_StopParser (parser.get(), XML_FALSE);
    }

    static Judge& of (void* userData) { return *static_cast<Judge*> (userData); }

    static void declaration (void* userData, const XML_Char*, const XML_Char* encoding, int)
    {
        if (encoding != nullptr && strcasecmp (encoding, "UTF-8") != 0)
            of (userData).refuse();
    }

    static void doctype (void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int) { of (userData).refuse(); }

    static void entity (void* userData, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                        const XML_Char*, const XML_Char*)
    {
        of (userData).refuse();
    }

    static void instruction (void* userData, const XML_Char*, const XML_Char*) { of (userData).refuse(); }

    static void start (void* userData, const XML_Char* name, const XML_Char** attributes)
    {
        auto& j = of (userData);

        // Counted as each element opens, so a deep file is stopped at its ninth level, not at its end.
        if (++j.depth > maxSettingsDepth || (j.depth == 1 && j.rootSeen))
            return j.refuse();

        j.rootSeen = true;

        if (j.shape == Shape::anyElement)
            return;

        if ((j.depth == 1 && std::strcmp (name, "PROPERTIES") != 0) || (j.depth == 2 && std::strcmp (name, "VALUE") != 0))
            return j.refuse();

        if (j.depth != 2)
            return;

        bool named = false;

        for (auto a = attributes; *a != nullptr; a += 2)
        {
            if (std::strcmp (a[0], "name") == 0)
                named = true;
            else if (std::strcmp (a[0], "val") == 0 && ! valueIsSound (a[1]))
                return j.refuse();
        }

        if (! named)
            j.refuse();
    }

    static void end (void* userData, const XML_Char*) { --of (userData).depth; }

    /** JUCE parses a stored value again when asked for it as XML, so a value that could be XML must be
        XML within the same bounds. */
    static bool valueIsSound (const char* value)
    {
        auto p = value;

        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
            ++p;

        if (std::strncmp (p, "\xEF\xBB\xBF", 3) == 0)
            p += 3;

        if (*p != '<')
            return true;

        Judge inner (Shape::anyElement);
        return inner.feed (value, std::strlen (value), true) && inner.sound();
    }

    Shape shape;
    std::unique_ptr<XML_ParserStruct, decltype (&XML_ParserFree)> parser;
    int depth = 0;
    bool rootSeen = false;
    bool refused = false;
};
} // namespace

SettingsFileState checkSettingsFile (const std::filesystem::path& file)
{
    // Opened without waiting: a FIFO in the file's place would hold JUCE's reader for ever.
    const int fd = ::open (file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

    if (fd < 0)
        return errno == ENOENT ? SettingsFileState::missing : SettingsFileState::unusable;

    struct Closer
    {
        int fd;
        ~Closer() { ::close (fd); }
    } closer { fd };

    struct stat info {};

    if (::fstat (fd, &info) != 0 || S_ISDIR (info.st_mode))
        return SettingsFileState::unusable;

    if (! S_ISREG (info.st_mode) || info.st_size > (off_t) maxSettingsBytes)
        return SettingsFileState::damaged;

    Judge judge (Judge::Shape::propertiesFile);
    size_t total = 0;
    char buffer[16384];

    for (;;)
    {
        const auto n = ::read (fd, buffer, sizeof (buffer));

        if (n < 0 && errno == EINTR)
            continue;

        if (n < 0)
            return SettingsFileState::damaged;

        total += (size_t) n;

        // A file that grew past the limit since it was measured is judged by what the limit allowed.
        if (total > maxSettingsBytes)
            return SettingsFileState::damaged;

        if (! judge.feed (buffer, (size_t) n, n == 0))
            return SettingsFileState::damaged;

        if (n == 0)
            return judge.sound() ? SettingsFileState::sound : SettingsFileState::damaged;
    }
}

SettingsFileState clearDamagedSettingsFile (const std::filesystem::path& file)
{
    const auto state = checkSettingsFile (file);

    if (state == SettingsFileState::damaged)
    {
        std::error_code ignored;
        std::filesystem::remove (file, ignored);
    }

    return state;
}
} // namespace ferrow
