#include "Inputs.h"
#include "Renderer.h"

#include <cmath>
#include <cstdlib>

namespace orvane::render
{
namespace
{
bool parseNumber (const juce::String& text, double& value)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return false;
    char* end = nullptr;
    value = std::strtod (trimmed.toRawUTF8(), &end);
    return end != nullptr && *end == 0 && std::isfinite (value);
}

bool parseInteger (const juce::String& text, long& value)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return false;
    char* end = nullptr;
    value = std::strtol (trimmed.toRawUTF8(), &end, 10);
    return end != nullptr && *end == 0;
}

struct RangedOption
{
    const char* name;
    double lo, hi;
    std::optional<float> Options::*field;
};

const RangedOption rangedOptions[] {
    { "--clarity", 0.0, 1.0, &Options::clarity },
    { "--mud", 0.0, 1.0, &Options::mud },
    { "--resonance", 0.0, 1.0, &Options::resonance },
    { "--air", 0.0, 1.0, &Options::air },
    { "--output", -12.0, 12.0, &Options::outputDb },
};

struct FileOption
{
    const char* name;
    juce::String Options::*field;
};

const FileOption fileOptions[] {
    { "--state-in", &Options::stateIn },
    { "--state-out", &Options::stateOut },
    { "--trace", &Options::trace },
    { "--snapshot", &Options::snapshot },
    { "--report", &Options::report },
    { "--out-dir", &Options::outDir },
    { "--out", &Options::output },
    { "-o", &Options::output },
};
} // namespace

bool parseArguments (const juce::StringArray& args, Options& options, juce::String& error)
{
    juce::StringArray positional;
    bool onlyPositional = false;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        if (onlyPositional || ! arg.startsWith ("-") || arg == "-")
        {
            positional.add (arg);
            continue;
        }
        if (arg == "--")
        {
            onlyPositional = true;
            continue;
        }

        // "--name=value" or "--name value"
        auto name = arg;
        std::optional<juce::String> inlineValue;
        if (arg.startsWith ("--") && arg.containsChar ('='))
        {
            name = arg.upToFirstOccurrenceOf ("=", false, false);
            inlineValue = arg.fromFirstOccurrenceOf ("=", false, false);
        }

        auto takeValue = [&] (juce::String& value) -> bool
        {
            if (inlineValue.has_value())
                value = *inlineValue;
            else if (i + 1 < args.size())
                value = args[++i];
            else
            {
                error = name + " needs a value";
                return false;
            }
            return true;
        };

        auto flag = [&] (bool& field) -> bool
        {
            if (inlineValue.has_value())
            {
                error = name + " takes no value";
                return false;
            }
            field = true;
            return true;
        };

        if (name == "--help" || name == "-h")
        {
            options.help = true;
            return true;
        }
        if (name == "--version")
        {
            options.version = true;
            return true;
        }
        if (name == "--bypass")
        {
            if (! flag (options.bypass))
                return false;
            continue;
        }
        if (name == "--learn-first")
        {
            if (! flag (options.learnFirst))
                return false;
            continue;
        }
        if (name == "--bits" || name == "--jobs")
        {
            juce::String text;
            long value = 0;
            if (! takeValue (text))
                return false;
            const bool isBits = name == "--bits";
            if (! parseInteger (text, value) || (isBits ? (value != 16 && value != 24 && value != 32) : (value < 1 || value > 256)))
            {
                error = isBits ? "--bits needs 16, 24 or 32, not '" + text + "'" : "--jobs needs a whole number from 1 to 256, not '" + text + "'";
                return false;
            }
            (isBits ? options.bits : options.jobs) = (int) value;
            continue;
        }
        if (name == "--demo-clean")
        {
            if (! flag (options.demoClean))
                return false;
            continue;
        }
        if (name == "--quiet" || name == "-q")
        {
            if (! flag (options.quiet))
                return false;
            continue;
        }

        if (name == "--block")
        {
            juce::String text;
            long block = 0;
            if (! takeValue (text))
                return false;
            if (! parseInteger (text, block) || block < 1 || block > 65536)
            {
                error = "--block needs a whole number of samples from 1 to 65536, not '" + text + "'";
                return false;
            }
            options.blockSize = (int) block;
            continue;
        }

        bool known = false;
        for (const auto& r : rangedOptions)
        {
            if (name != r.name)
                continue;
            known = true;
            juce::String text;
            double v = 0.0;
            if (! takeValue (text))
                return false;
            if (! parseNumber (text, v) || v < r.lo || v > r.hi)
            {
                error = name + " needs a number from " + juce::String (r.lo) + " to " + juce::String (r.hi) + ", not '" + text + "'";
                return false;
            }
            options.*(r.field) = (float) v;
        }
        for (const auto& f : fileOptions)
        {
            if (name != f.name)
                continue;
            known = true;
            juce::String text;
            if (! takeValue (text))
                return false;
            if (text.isEmpty())
            {
                error = name + " needs a file name";
                return false;
            }
            if ((options.*(f.field)).isNotEmpty())
            {
                error = name + " is given twice";
                return false;
            }
            options.*(f.field) = text;
        }
        if (! known)
        {
            error = "unknown option '" + arg + "' (see --help)";
            return false;
        }
    }

    if (options.outDir.isNotEmpty())
    {
        if (options.output.isNotEmpty())
        {
            error = "give either --out-dir or an output file, not both";
            return false;
        }
        options.inputs = positional;
    }
    else
    {
        if (positional.size() > 2)
        {
            error = "too many files: '" + positional[2] + "' (give INPUT and at most one OUTPUT, or several INPUTs with --out-dir DIR)";
            return false;
        }
        if (positional.size() >= 1)
            options.inputs.add (positional[0]);
        if (positional.size() == 2)
        {
            if (options.output.isNotEmpty())
            {
                error = "the output is given twice ('" + options.output + "' and '" + positional[1] + "')";
                return false;
            }
            options.output = positional[1];
        }
    }
    if (options.inputs.size() > 0 && options.demoClean)
    {
        error = "--demo-clean only applies to the built-in demo, not to '" + options.inputs[0] + "'";
        return false;
    }
    if (options.learnFirst && options.stateIn.isNotEmpty())
    {
        error = "--learn-first learns the voice itself; it cannot start from --state-in";
        return false;
    }
    if (options.inputs.size() > 1)
        for (const auto* single : { &options.trace, &options.snapshot, &options.report })
            if (single->isNotEmpty())
            {
                error = "--trace, --snapshot and --report describe one take; give them with one INPUT";
                return false;
            }
    if (options.inputs.size() > 1 && options.stateOut.isNotEmpty() && ! options.learnFirst)
    {
        error = "--state-out with several INPUTs needs --learn-first (one voice learned over all of them)";
        return false;
    }
    return true;
}

juce::String versionText()
{
    return juce::String ("orvane-render ") + ORVANE_VERSION_STRING + "\n";
}

juce::String usageText()
{
    return "usage: orvane-render [options] [INPUT [OUTPUT]]\n"
           "       orvane-render [options] --out-dir DIR INPUT...\n"
           "\n"
           "Runs Orvane over mono or stereo files, block by block as a host would, and writes each result as a\n"
           "WAV (OUTPUT, or INPUT's name with -orvane.wav beside it, or DIR/NAME-orvane.wav with --out-dir).\n"
           "Reads " + readableFormatsText() + ".\n"
           "Without INPUT it renders the built-in demo vocal at 48 kHz: the demo goes to orvane-demo.wav and\n"
           "the result to orvane-demo-orvane.wav, both in the current folder, or beside the file named by --out.\n"
           "Several INPUTs render side by side, one per core, each with its own instance. Files appear only\n"
           "when everything succeeded; Ctrl-C or SIGTERM stops the job and leaves nothing behind. An output\n"
           "that is an input, or another output, under any name is refused before anything starts.\n"
           "\n"
           "options:\n"
           "  --clarity X        Clarity, 0..1 (default 0.8)\n"
           "  --mud X            Mud, 0..1 (default 0.5)\n"
           "  --resonance X      Resonance, 0..1 (default 0.6)\n"
           "  --air X            Air, 0..1 (default 0.4)\n"
           "  --output DB        output gain, -12..12 dB (default 0)\n"
           "  --learn-first      play all the input once to learn the voice, then render every take with it from\n"
           "                     the first sample (the same as --state-out then --state-in)\n"
           "  --bits N           16 (TPDF-dithered), 24 (default) or 32 (float, keeps anything over full scale)\n"
           "  --out-dir DIR      write DIR/NAME-orvane.wav for each INPUT\n"
           "  --jobs N           files rendered at once (default: one per core)\n"
           "  --bypass           run the host's bypassed entry instead (the voice is still learned)\n"
           "  --block N          block size in samples, 1..65536 (default 512)\n"
           "  --state-in FILE    restore a saved state block before starting; parameter options override it\n"
           "  --state-out FILE   save the state block after the render (with --learn-first: the learned voice)\n"
           "  --report FILE.png  a picture of what was learned and done: tone, correction, rings, the stages over time\n"
           "  --trace FILE.csv   the stage gains, their holds, the seconds heard and the singing flag per block\n"
           "  --snapshot FILE    a PNG of the editor as it looks after the render\n"
           "  -o, --out FILE     the output file (the same as OUTPUT)\n"
           "  --demo-clean       the demo vocal without its planted ring\n"
           "  --quiet            no progress line\n"
           "  --help             this text\n"
           "  --version          the program's name and version\n"
           "\n"
           "exit status: 0 done, 1 a file could not be read or written, 2 a wrong command line, 3 stopped by a signal\n";
}

} // namespace orvane::render
