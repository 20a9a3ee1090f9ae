/*
 * Turns the program's arguments into an Options value and supplies the version and help texts.
 * parseArguments goes through the arguments once, looks each option up in a static table and lets
 * the row found there check and store the value; what is not an option is collected and sorted
 * into inputs and output afterwards. Last come the checks on combinations, which no single row can
 * make because options may stand in any order. The first problem ends the parse with its reason in
 * error, and options may then be partly filled.
 */
#include "Formats.h"
#include "Inputs.h"
#include "Names.h"
#include "Renderer.h"

#include <cmath>
#include <cstdlib>
#include <functional>

namespace orvane::render
{
namespace
{
/** Only plain ASCII digits, signs, points and exponents make a number; anything else is not one. */
bool plainNumberText (const std::string& text)
{
    if (text.empty() || text.size() > 64)
        return false;
    // strtod and strtol would also take leading spaces, and strtod hexadecimal, "inf" and "nan" as
    // well; this filter keeps those out before either is called.
    for (const char c : text)
        if (! ((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
            return false;
    return true;
}

// The whole text must be used up: "1.2.3" stops at the second point and is refused. "1e999" passes
// the character filter but overflows to infinity, which isfinite turns away. value may have been
// written even when the result is false.
bool parseNumber (const std::string& text, double& value)
{
    if (! plainNumberText (text))
        return false;
    char* end = nullptr;
    value = std::strtod (text.c_str(), &end);
    return end != nullptr && *end == 0 && std::isfinite (value);
}

// "2.5" and "1e3" pass the character filter but strtol stops at the point or the e, so they are
// refused. A number too large for a long comes back clamped to its limit and still returns true;
// callers must therefore check the range, as integer and --shard do.
bool parseInteger (const std::string& text, long& value)
{
    if (! plainNumberText (text))
        return false;
    char* end = nullptr;
    value = std::strtol (text.c_str(), &end, 10);
    return end != nullptr && *end == 0;
}

/** An argument as it is shown in a message: quoted, control characters and bytes that are not UTF-8 escaped. */
juce::String shownArgument (const std::string& a)
{
    return "'" + shownBytes (a) + "'";
}

/** How an option takes its value. Every option is one row; a new one needs only a row. */
struct OptionRow
{
    const char* name;
    // Null when the option has one spelling only.
    const char* alias;
    // When false, apply is called with an empty string, and a value attached with '=' is refused
    // before that.
    bool takesValue;
    // Reads the value (or sets the flag); false with the reason in error.
    std::function<bool (Options&, const std::string& value, juce::String& error)> apply;
};

// The field is a pointer to member, so one lambda serves any bool of Options. It can only set the
// field to true: repeating a flag changes nothing, and no later argument takes it back.
OptionRow flag (const char* name, bool Options::*field, const char* alias = nullptr)
{
    return { name, alias, false, [field] (Options& o, const std::string&, juce::String&) { o.*field = true; return true; } };
}

// Both limits are allowed values. The field is an optional, so an option that was not given stays
// distinct from one given with its default value. A repeated option replaces the earlier value.
OptionRow ranged (const char* name, double lo, double hi, std::optional<float> Options::*field)
{
    // Captured by copy, because the lambda lives on in the static table after this call returns.
    // name is copied as a pointer only, so it has to be a string literal or something else that
    // lasts as long.
    return { name, nullptr, true, [=] (Options& o, const std::string& v, juce::String& error)
             {
                 double x = 0.0;
                 if (! parseNumber (v, x) || x < lo || x > hi)
                 {
                     error = juce::String (name) + " needs a number from " + juce::String (lo) + " to " + juce::String (hi) + ", not " + shownArgument (v);
                     return false;
                 }
                 o.*field = (float) x;
                 return true;
             } };
}

// The text in what completes the error message and must be kept in step with lo and hi by hand.
// The range is checked before set runs, so the casts to int in the table lose nothing. A repeated
// option replaces the earlier value.
OptionRow integer (const char* name, long lo, long hi, const char* what, std::function<void (Options&, long)> set)
{
    return { name, nullptr, true, [=] (Options& o, const std::string& v, juce::String& error)
             {
                 long x = 0;
                 if (! parseInteger (v, x) || x < lo || x > hi)
                 {
                     error = juce::String (name) + " needs " + what + ", not " + shownArgument (v);
                     return false;
                 }
                 set (o, x);
                 return true;
             } };
}

// Unlike the number options, a file may be given once only: a second name is an error rather than
// a replacement.
OptionRow file (const char* name, Path Options::*field, const char* alias = nullptr)
{
    return { name, alias, true, [=] (Options& o, const std::string& v, juce::String& error)
             {
                 // An empty path is what marks the field as not given, both in the next check and
                 // in parseArguments, so an empty name must not be stored.
                 if (v.empty())
                 {
                     error = juce::String (name) + " needs a file name";
                     return false;
                 }
                 if (! (o.*field).empty())
                 {
                     error = juce::String (name) + " is given twice";
                     return false;
                 }
                 o.*field = Path (v);
                 return true;
             } };
}

/** A list of inputs ('-' or nothing: standard input), one name a line or each ending in a zero byte;
    one list only, whichever of the two options names it. */
OptionRow list (const char* name, bool nul)
{
    return { name, nullptr, true, [nul] (Options& o, const std::string& v, juce::String& error)
             {
                 // Both list options write the same field, so --from followed by --from0 is
                 // refused just like --from twice.
                 if (! o.from.empty())
                 {
                     error = "--from is given twice";
                     return false;
                 }
                 // An empty value is stored as "-", which keeps from non-empty; otherwise
                 // "--from=" would look as if no list had been given.
                 o.from = Path (v.empty() ? "-" : v);
                 o.fromNul = nul;
                 return true;
             } };
}

// The table is built on the first call and stays unchanged until the program ends, so pointers to
// its rows remain valid.
const std::vector<OptionRow>& optionRows()
{
    static const std::vector<OptionRow> table {
        ranged ("--clarity", 0.0, 1.0, &Options::clarity),
        ranged ("--mud", 0.0, 1.0, &Options::mud),
        ranged ("--resonance", 0.0, 1.0, &Options::resonance),
        ranged ("--air", 0.0, 1.0, &Options::air),
        ranged ("--output", -12.0, 12.0, &Options::outputDb),
        flag ("--bypass", &Options::bypass),
        flag ("--delta", &Options::delta),
        flag ("--learn-first", &Options::learnFirst),
        flag ("--demo-clean", &Options::demoClean),
        flag ("--quiet", &Options::quiet, "-q"),
        flag ("--keep-going", &Options::keepGoing),
        flag ("--skip-existing", &Options::skipExisting),
        flag ("--recursive", &Options::recursive, "-r"),
        flag ("--state-in-optional", &Options::stateInOptional),
        integer ("--bits", 16, 32, "16, 24 or 32", [] (Options& o, long v) { o.bits = (int) v; }),
        integer ("--jobs", 1, 256, "a whole number from 1 to 256", [] (Options& o, long v) { o.jobs = (int) v; }),
        integer ("--block", 1, 65536, "a whole number of samples from 1 to 65536", [] (Options& o, long v) { o.blockSize = (int) v; }),
        file ("--state-in", &Options::stateIn),
        file ("--state-out", &Options::stateOut),
        file ("--trace", &Options::trace),
        file ("--snapshot", &Options::snapshot),
        file ("--report", &Options::report),
        file ("--out-dir", &Options::outDir),
        file ("--out", &Options::output, "-o"),
        file ("--json", &Options::json),
        list ("--from", false),
        list ("--from0", true),
        { "--format", nullptr, true, [] (Options& o, const std::string& v, juce::String& error)
          {
              // "flac" and ".flac" both become ".flac": rfind with position 0 tests only the start
              // of the text.
              const auto ext = "." + (v.rfind (".", 0) == 0 ? v.substr (1) : v);
              if (formatForExtension (ext) == nullptr)
              {
                  error = "--format needs one of " + writableExtensionsText() + ", not " + shownArgument (v);
                  return false;
              }
              o.format = lowerCase (ext);
              return true;
          } },
        { "--shard", nullptr, true, [] (Options& o, const std::string& v, juce::String& error)
          {
              const auto slash = v.find ('/');
              long k = -1, n = 0;
              // The test for the slash comes first because the substr calls depend on it. "3/4" is
              // accepted as the last of four slices, "4/4" is refused, and so is "1/2/3", whose
              // second part still holds a slash. The upper limit on n, with k below n, lets both
              // fit in an int.
              if (slash == std::string::npos || ! parseInteger (v.substr (0, slash), k) || ! parseInteger (v.substr (slash + 1), n) || n < 1
                  || n > 1000000 || k < 0 || k >= n)
              {
                  error = "--shard needs K/N with 0 <= K < N (the K-th of N slices, counted from 0), not " + shownArgument (v);
                  return false;
              }
              o.shard = (int) k;
              o.shards = (int) n;
              return true;
          } },
    };
    return table;
}
} // namespace

// Returns false with the reason in error. A true result with help or version set means the parse
// stopped there, so the remaining arguments and the combination checks were not looked at; callers
// must test those two before using the rest.
bool parseArguments (const std::vector<std::string>& args, Options& options, juce::String& error)
{
    std::vector<std::string> positional;
    bool onlyPositional = false;

    for (size_t i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // A lone "-" is a file argument here and stands for standard output when it ends up as the
        // output. The test for an empty argument has to come before arg[0] is compared.
        if (onlyPositional || arg.empty() || arg[0] != '-' || arg == "-")
        {
            positional.push_back (arg);
            continue;
        }
        // After "--" a file whose name starts with a dash can be given, such as "-take.wav".
        if (arg == "--")
        {
            onlyPositional = true;
            continue;
        }
        // Takes effect when it is reached: "--help --nonsense" shows the help, while "--nonsense
        // --help" fails on the unknown option first.
        if (arg == "--help" || arg == "-h")
        {
            options.help = true;
            return true;
        }
        if (arg == "--version")
        {
            options.version = true;
            return true;
        }

        // "--name=value" or "--name value"
        auto name = arg;
        // Tells "--name=" (an empty value) from "--name" (no value attached). A flag refuses the
        // first, and a list option reads it as standard input.
        std::optional<std::string> inlineValue;
        // Split at the first '=' only, so "--out=a=b.wav" names the file a=b.wav. Short options
        // are not split: "-o=x" is looked up whole and is unknown.
        if (arg.rfind ("--", 0) == 0 && arg.find ('=') != std::string::npos)
        {
            name = arg.substr (0, arg.find ('='));
            inlineValue = arg.substr (arg.find ('=') + 1);
        }

        const OptionRow* row = nullptr;
        for (const auto& s : optionRows())
            if (name == s.name || (s.alias != nullptr && name == s.alias))
                row = &s;
        if (row == nullptr)
        {
            error = "unknown option " + shownArgument (arg) + " (see --help)";
            return false;
        }
        std::string value;
        if (row->takesValue)
        {
            // The next argument is taken whatever it looks like, so that "--output -3" can pass a
            // negative gain; by the same rule "--out -q" names a file called -q. The increment
            // keeps the loop from reading the value again as an argument.
            if (inlineValue.has_value())
                value = *inlineValue;
            else if (i + 1 < args.size())
                value = args[++i];
            else
            {
                error = juce::String (row->name) + " needs a value";
                return false;
            }
        }
        else if (inlineValue.has_value())
        {
            error = juce::String (row->name) + " takes no value";
            return false;
        }
        if (! row->apply (options, value, error))
            return false;
    }

    // From here on all the arguments have been read, so the options can be judged together
    // whatever order they came in.
    if (options.delta && options.bypass)
    {
        error = "give either --delta or --bypass, not both (the bypassed output is the input, so its delta is silence)";
        return false;
    }

    // The table row accepts the whole range from 16 to 32, so "--bits 20" gets this far and is
    // refused here.
    if (options.bits.has_value() && *options.bits != 16 && *options.bits != 24 && *options.bits != 32)
    {
        error = "--bits needs 16, 24 or 32, not '" + juce::String (*options.bits) + "'";
        return false;
    }

    // With an output folder, all the file arguments are inputs. Without one, the first is the
    // input and the second the output, so the meaning of a second name hangs on --out-dir.
    if (! options.outDir.empty())
    {
        if (! options.output.empty())
        {
            error = "give either --out-dir or an output file, not both";
            return false;
        }
        for (const auto& p : positional)
            options.inputs.emplace_back (p);
    }
    else
    {
        // With a list, the one file argument allowed is a further input and never the output,
        // since a list usually stands for several files.
        if (positional.size() > 2 || (positional.size() == 2 && ! options.from.empty()))
        {
            error = "too many files: " + shownArgument (positional.back())
                    + " (give INPUT and at most one OUTPUT, or several INPUTs with --out-dir DIR)";
            return false;
        }
        if (positional.size() >= 1)
            options.inputs.emplace_back (positional[0]);
        if (positional.size() == 2)
        {
            // The output may come from --out or from the second file argument, but not from both.
            if (! options.output.empty())
            {
                error = "the output is given twice (" + shownArgument (options.output.native()) + " and " + shownArgument (positional[1]) + ")";
                return false;
            }
            options.output = Path (positional[1]);
        }
    }
    // This covers "-" too, so what goes to standard output is not given a format by --format;
    // buildCatalogue then falls back to WAV.
    if (! options.output.empty() && ! options.format.empty())
    {
        error = "--format names the outputs the renderer names; the output " + shownArgument (options.output.native()) + " has its own extension";
        return false;
    }
    // Inputs or a list mean that the demo is not rendered, so the option would have no effect.
    if ((! options.inputs.empty() || ! options.from.empty()) && options.demoClean)
    {
        error = "--demo-clean only applies to the built-in demo, not to the files given";
        return false;
    }
    if (options.learnFirst && ! options.stateIn.empty())
    {
        error = "--learn-first learns the voice itself; it cannot start from --state-in";
        return false;
    }
    if (options.stateInOptional && options.stateIn.empty())
    {
        error = "--state-in-optional needs --state-in FILE";
        return false;
    }
    // "--shard 0/1" is the whole list and is therefore allowed together with --learn-first.
    if (options.learnFirst && options.shards > 1)
    {
        error = "--learn-first would learn from this shard alone; learn once with --learn-first --state-out, then give every shard --state-in";
        return false;
    }
    // The comparison is with the text as given, so a file really called "-" can still be named as
    // "./-".
    for (const auto* p : { &options.stateIn, &options.stateOut, &options.trace, &options.snapshot, &options.report, &options.outDir })
        if (p->native() == "-")
        {
            error = "'-' (standard input or output) can only be the OUTPUT, --from or --json; give a file name";
            return false;
        }
    // "in.wav -" passes because the dash is the output there; "- out.wav" makes it the input and
    // is refused.
    for (const auto& p : options.inputs)
        if (p.native() == "-")
        {
            error = "'-' cannot be an input: every input is read more than once, so it has to be a file (give it a name, or list names with --from -)";
            return false;
        }
    // True whenever there could be more than one take. How many files a list or a folder holds is
    // not known until buildCatalogue has run, so --from and --out-dir count as several even if
    // they turn out to give a single file.
    const bool several = options.inputs.size() > 1 || ! options.from.empty() || ! options.outDir.empty();
    if (several)
        for (const auto* single : { &options.trace, &options.snapshot, &options.report })
            if (! single->empty())
            {
                error = "--trace, --snapshot and --report describe one take; give them with one INPUT and no --out-dir";
                return false;
            }
    // This uses the same wide meaning of several, so a list naming one file also needs
    // --learn-first here.
    if (several && ! options.stateOut.empty() && ! options.learnFirst)
    {
        error = "--state-out with several INPUTs needs --learn-first (one voice learned over all of them)";
        return false;
    }
    return true;
}

juce::String versionText()
{
    // The first piece is made a juce::String because two plain string literals cannot be joined
    // with +.
    return juce::String ("orvane-render ") + ORVANE_VERSION_STRING + "\n";
}

// The lists of formats come from functions and follow the formats by themselves. The option lines
// are typed by hand: a new row in optionRows, or a changed limit such as -12..12 for --output, has
// to be repeated here, and the defaults shown must match those the options really get.
juce::String usageText()
{
    return "usage: orvane-render [options] [INPUT [OUTPUT]]\n"
           "       orvane-render [options] --out-dir DIR INPUT|FOLDER...\n"
           "       orvane-render [options] --out-dir DIR --from LIST\n"
           "\n"
           "Runs Orvane over mono or stereo files, block by block as a host would, and writes each result (OUTPUT,\n"
           "or INPUT's name with -orvane.wav beside it, or DIR/NAME-orvane.wav with --out-dir; files found under a\n"
           "FOLDER keep their path below it). The output's extension sets its format: " + writableExtensionsText() + ";\n"
           "OUTPUT '-' writes a WAV to standard output (the summary then goes to standard error).\n"
           "Reads " + readableFormatsText() + ".\n"
           "Without INPUT it renders the built-in demo vocal at 48 kHz: the demo goes to orvane-demo.wav and\n"
           "the result to orvane-demo-orvane.wav, both in the current folder, or beside the file named by --out.\n"
           "Several INPUTs render side by side, one per core, each with its own instance. Each output appears\n"
           "whole when its own file is done; Ctrl-C, SIGTERM or SIGHUP stops the job, keeps the finished files\n"
           "and leaves nothing of the others. An output that is an input, or another output, under any name is\n"
           "refused before anything starts.\n"
           "\n"
           "options:\n"
           "  --clarity X          Clarity, 0..1 (default 0.8)\n"
           "  --mud X              Mud, 0..1 (default 0.5)\n"
           "  --resonance X        Resonance, 0..1 (default 0.6)\n"
           "  --air X              Air, 0..1 (default 0.4)\n"
           "  --output DB          output gain, -12..12 dB (default 0)\n"
           "  --learn-first        play all the input once to learn the voice, then render every take with it from\n"
           "                       the first sample (the same as --state-out then --state-in)\n"
           "  --bits N             16 (TPDF-dithered), 24 (default) or 32 (float, keeps anything over full scale);\n"
           "                       FLAC takes 16 or 24, Ogg and Opus none\n"
           "  --out-dir DIR        write DIR/NAME-orvane.EXT for each INPUT (DIR is made when missing)\n"
           "  --format EXT         the format of the outputs the renderer names: wav (default), flac, ogg, opus,\n"
           "                       aiff, w64, rf64 or caf\n"
           "  -r, --recursive      FOLDER inputs: every audio file below them, not only those directly inside\n"
           "  --from LIST          also render the files named in LIST, one a line ('-': standard input)\n"
           "  --from0 LIST         the same, with names ending in a zero byte (find -print0)\n"
           "  --shard K/N          render only the K-th of N slices of the input list (K from 0), for job runners\n"
           "  --skip-existing      leave an output that is already there as it is (outputs are only ever whole)\n"
           "  --keep-going         a file that fails is reported and the others go on\n"
           "  --json FILE          one JSON object per file (JSON Lines) with what happened ('-': standard output)\n"
           "  --jobs N             files rendered at once (default: one per core)\n"
           "  --bypass             run the host's bypassed entry instead (the voice is still learned)\n"
           "  --delta              write what Orvane changes: its output less the input (input + delta = output)\n"
           "  --block N            block size in samples, 1..65536 (default 512)\n"
           "  --state-in FILE      restore a saved state block before starting; parameter options override it;\n"
           "                       one that cannot be restored is an error\n"
           "  --state-in-optional  a --state-in that cannot be restored is only a warning\n"
           "  --state-out FILE     save the state block after the render (with --learn-first: the learned voice)\n"
           "  --report FILE.png    a picture of what was learned and done: tone, correction, rings, the stages over time\n"
           "  --trace FILE.csv     the stage gains, their holds, the seconds heard and the singing flag per block\n"
           "  --snapshot FILE      a PNG of the editor as it looks after the render\n"
           "  -o, --out FILE       the output file (the same as OUTPUT)\n"
           "  --demo-clean         the demo vocal without its planted ring\n"
           "  -q, --quiet          no progress line\n"
           "  --help               this text\n"
           "  --version            the program's name and version\n"
           "\n"
           "exit status: 0 every file done (or skipped), 1 a file failed (the summary says which and why),\n"
           "2 a wrong command line, 3 stopped by SIGINT, SIGTERM or SIGHUP\n";
}

} // namespace orvane::render
