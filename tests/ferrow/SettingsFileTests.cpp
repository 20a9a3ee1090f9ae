#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <juce_data_structures/juce_data_structures.h>

#include "ferrow/SettingsFile.h"

// A settings file is judged before JUCE's PropertiesFile reads it with its recursive XML reader: the
// update check's, and the Standalone app's, which keeps its audio set-up as XML inside a value.

using ferrow::SettingsFileState;

namespace
{
std::string nested (const std::string& open, int times)
{
    std::string s;
    for (int i = 0; i < times; ++i)
        s += open;
    return s;
}
} // namespace

TEST (SettingsFile, OnlyJucesBoundedXmlShapeIsHandedOn)
{
    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("orvane-settings", {}, false);
    ASSERT_TRUE (dir.createDirectory());

    // What JUCE writes for the Standalone app: a plain value, a value that is XML, and one that holds
    // XML as escaped text (which JUCE parses again when asked for it as XML).
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    const auto written = dir.getChildFile ("Orvane.settings");
    {
        juce::PropertiesFile juceFile (written, options);
        juce::XmlElement setup ("DEVICESETUP");
        setup.setAttribute ("deviceType", "ALSA");
        setup.createNewChildElement ("MIDIINPUT")->setAttribute ("name", juce::String::fromUTF8 ("Caf\xc3\xa9 keys"));
        juceFile.setValue ("audioSetup", &setup);
        juceFile.setValue ("filterState", "1024.VC2!...");
        juceFile.setValue ("asText", "<DEVICESETUP deviceType=\"ALSA\"/>");
        ASSERT_TRUE (juceFile.save());
    }
    const auto bytes = written.loadFileAsString().toStdString();
    ASSERT_NE (bytes.find ("<DEVICESETUP"), std::string::npos);

    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n";
    const std::string tail = "</PROPERTIES>\n";

    struct Case
    {
        const char* what;
        std::string bytes;
        SettingsFileState expected;
    };

    const Case cases[] = {
        { "as JUCE writes it", bytes, SettingsFileState::sound },
        { "eight levels", head + "<VALUE name=\"a\">" + nested ("<X>", 6) + nested ("</X>", 6) + "</VALUE>" + tail, SettingsFileState::sound },
        { "nine levels", head + "<VALUE name=\"a\">" + nested ("<X>", 7) + nested ("</X>", 7) + "</VALUE>" + tail, SettingsFileState::damaged },
        { "nested 50,000 deep", head + nested ("<VALUE name=\"a\">", 50000), SettingsFileState::damaged },
        { "a value of XML 50,000 deep", head + "<VALUE name=\"audioSetup\" val=\"" + nested ("&lt;A&gt;", 50000) + "\"/>" + tail, SettingsFileState::damaged },
        { "a value of XML after white space, nine deep", head + "<VALUE name=\"a\" val=\" \n" + nested ("&lt;A&gt;", 9) + nested ("&lt;/A&gt;", 9) + "\"/>" + tail, SettingsFileState::damaged },
        { "a value of XML with a document type", head + "<VALUE name=\"a\" val=\"&lt;!DOCTYPE A&gt;&lt;A/&gt;\"/>" + tail, SettingsFileState::damaged },
        { "a value that only starts with text", head + "<VALUE name=\"a\" val=\"x" + nested ("&lt;A&gt;", 50) + "\"/>" + tail, SettingsFileState::sound },
        { "a Latin-1 byte", head + "<VALUE name=\"a\" val=\"caf\xe9\"/>" + tail, SettingsFileState::damaged },
        { "a surrogate", head + "<VALUE name=\"a\" val=\"\xed\xa0\x80\"/>" + tail, SettingsFileState::damaged },
        { "a NUL byte", head + "<VALUE name=\"a\" val=\"a" + std::string (1, '\0') + "\"/>" + tail, SettingsFileState::damaged },
        { "UTF-16", std::string ("\xff\xfe<\0P\0", 6), SettingsFileState::damaged },
        { "another encoding declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><PROPERTIES/>", SettingsFileState::damaged },
        { "a document type", "<!DOCTYPE PROPERTIES [<!ENTITY a \"aaaa\">]><PROPERTIES/>", SettingsFileState::damaged },
        { "a processing instruction", head + "<?juce x?>" + tail, SettingsFileState::damaged },
        { "another root", "<SETTINGS><VALUE name=\"a\" val=\"1\"/></SETTINGS>", SettingsFileState::damaged },
        { "an entry without a name", head + "<VALUE val=\"1\"/>" + tail, SettingsFileState::damaged },
        { "another entry", head + "<ITEM name=\"a\" val=\"1\"/>" + tail, SettingsFileState::damaged },
        { "two roots", "<PROPERTIES/><PROPERTIES/>", SettingsFileState::damaged },
        { "cut off", head + "<VALUE name=\"a\"", SettingsFileState::damaged },
        { "empty", "", SettingsFileState::damaged },
        { "larger than any settings file", head + "<VALUE name=\"a\" val=\"" + std::string (ferrow::maxSettingsBytes, 'x') + "\"/>" + tail, SettingsFileState::damaged },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = dir.getChildFile ("case.settings");
        ASSERT_TRUE (c.bytes.empty() ? file.deleteFile() && file.create().wasOk() : file.replaceWithData (c.bytes.data(), c.bytes.size()));
        EXPECT_EQ (ferrow::checkSettingsFile (file.getFullPathName().toStdString()), c.expected);

        // A damaged file is taken away, a sound one kept as it is.
        EXPECT_EQ (ferrow::clearDamagedSettingsFile (file.getFullPathName().toStdString()), c.expected);
        EXPECT_EQ (file.existsAsFile(), c.expected == SettingsFileState::sound);
    }

    // What is not a regular file: a FIFO would hold JUCE's reader for ever and is removed; a folder
    // is left alone; a link is judged by what it points to, and only the link would be removed.
    const auto fifo = dir.getChildFile ("fifo.settings");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ (ferrow::clearDamagedSettingsFile (fifo.getFullPathName().toStdString()), SettingsFileState::damaged);
    EXPECT_FALSE (fifo.exists());

    EXPECT_EQ (ferrow::clearDamagedSettingsFile (dir.getFullPathName().toStdString()), SettingsFileState::unusable);
    EXPECT_TRUE (dir.isDirectory());
    EXPECT_EQ (ferrow::checkSettingsFile (dir.getChildFile ("missing").getFullPathName().toStdString()), SettingsFileState::missing);

    const auto link = dir.getChildFile ("link.settings");
    ASSERT_EQ (::symlink (written.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    EXPECT_EQ (ferrow::checkSettingsFile (link.getFullPathName().toStdString()), SettingsFileState::sound);

    dir.deleteRecursively();
}
