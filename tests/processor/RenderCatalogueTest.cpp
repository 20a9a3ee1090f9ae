/*
 * Runs the built renderer on short generated tones and judges it by its exit status, its two
 * output streams and the files it leaves in the fixture's folder. Equal bytes are the main
 * evidence: a render must come out the same when repeated, sent to standard output, named through
 * a list or split into shards. Where a test has a table of cases, one loop builds a RenderCall
 * from each row and checks the result against it, so a new case usually needs only a new row.
 */
#include <gtest/gtest.h>

#include "common/RenderRun.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sndfile.h>

// The renderer over many files: formats by extension, standard output, folders, lists and shards,
// per-file outcomes and the JSON lines.

namespace
{
namespace fs = std::filesystem;
using orvane::test::RenderCall;
using orvane::test::runRender;

class RenderCatalogue : public orvane::test::RenderFolder
{
protected:
    // The 0.3 is the length in seconds of a tone made without one; the JSON test relies on it when
    // it expects audioSeconds to be 0.3.
    RenderCatalogue() : RenderFolder ("catalogue", 0.3) {}

    /** Every file below a folder, as paths below it. */
    std::set<std::string> filesIn (const std::string& folder) const
    {
        std::set<std::string> names;
        // The iterator throws on a folder that does not exist. An empty set is the right answer
        // for a refused run, which need not have created its output folder.
        if (fs::exists (folder))
            for (const auto& e : fs::recursive_directory_iterator (folder))
                if (e.is_regular_file())
                    names.insert (e.path().lexically_relative (folder).native());
        return names;
    }
};

// Returns only lines that end in a newline: "a\nb" gives just "a". A JSON line cut off before its
// newline would therefore be missing from the outcomes, not parsed in part.
std::vector<std::string> lines (const std::string& text)
{
    std::vector<std::string> result;
    size_t start = 0;
    // The comma steps run left to right, so start has moved past the newline before the next
    // search uses it.
    for (auto end = text.find ('\n'); end != std::string::npos; start = end + 1, end = text.find ('\n', start))
        result.push_back (text.substr (start, end - start));
    return result;
}
} // namespace

TEST_F (RenderCatalogue, TheOutputsExtensionSetsItsFormat)
{
    // Half a second at 48 kHz is the 24000 frames expected of each written file, whatever its
    // format.
    const auto in = tone ("in.wav", 0.5, 2);
    struct Case
    {
        const char* name;
        std::vector<std::string> extra;
        int major, subtype; // 0: refused before any work
        const char* says;
    };
    // Without --bits the PCM containers get 24 bits, and 32 bits means float. The extension is
    // matched without regard to case, as a.CAF shows. The last four rows are refusals: an unknown
    // extension, none at all, and two --bits values that the format has no use for.
    const Case cases[] = {
        { "a.wav", {}, SF_FORMAT_WAV, SF_FORMAT_PCM_24, "" },
        { "a.flac", { "--bits", "16" }, SF_FORMAT_FLAC, SF_FORMAT_PCM_16, "" },
        { "a.ogg", {}, SF_FORMAT_OGG, SF_FORMAT_VORBIS, "" },
        { "a.opus", {}, SF_FORMAT_OGG, SF_FORMAT_OPUS, "" },
        { "a.aiff", { "--bits", "32" }, SF_FORMAT_AIFF, SF_FORMAT_FLOAT, "" },
        { "a.w64", {}, SF_FORMAT_W64, SF_FORMAT_PCM_24, "" },
        { "a.rf64", {}, SF_FORMAT_RF64, SF_FORMAT_PCM_24, "" },
        { "a.caf", { "--bits", "16" }, SF_FORMAT_CAF, SF_FORMAT_PCM_16, "" },
        { "a.CAF", {}, SF_FORMAT_CAF, SF_FORMAT_PCM_24, "" },
        { "a.mp3", {}, 0, 0, "'.mp3' is not a format orvane-render writes" },
        { "noextension", {}, 0, 0, "it has no extension" },
        { "b.flac", { "--bits", "32" }, 0, 0, "--bits 32 does not apply to FLAC" },
        { "b.ogg", { "--bits", "16" }, 0, 0, "--bits does not apply to Ogg Vorbis" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The output path has to stay at index 2, because the repeat run below replaces args[2];
        // extra options are therefore appended after it.
        RenderCall call { { "--quiet", in, at (c.name) } };
        call.args.insert (call.args.end(), c.extra.begin(), c.extra.end());
        const auto r = runRender (call);
        if (c.major == 0)
        {
            EXPECT_EQ (r.exitCode, 1);
            EXPECT_NE (r.err.find (c.says), std::string::npos) << r.err;
            // A refusal must not leave even an empty output behind.
            EXPECT_FALSE (fs::exists (at (c.name)));
            continue;
        }
        EXPECT_EQ (r.exitCode, 0) << r.err;
        const auto s = orvane::test::readSound (at (c.name));
        ASSERT_TRUE (s.ok);
        // libsndfile packs container and encoding into one format word; the two masks take them
        // apart.
        EXPECT_EQ (s.format & SF_FORMAT_TYPEMASK, c.major);
        EXPECT_EQ (s.format & SF_FORMAT_SUBMASK, c.subtype);
        EXPECT_EQ (s.channels, 2);
        EXPECT_EQ (s.frames, 24000);

        // The same bytes every time, Ogg's stream number included.
        call.args[2] = at (std::string ("again-") + c.name);
        EXPECT_EQ (runRender (call).exitCode, 0);
        // Comparing inside EXPECT_TRUE keeps gtest from printing both files' contents on a
        // mismatch.
        EXPECT_TRUE (orvane::test::fileBytes (at (c.name)) == orvane::test::fileBytes (call.args[2]));
    }

    // --format names the outputs the renderer makes; a rate a format cannot hold fails with the reason.
    auto r = runRender ({ { "--quiet", "--format", "flac", "--out-dir", at ("out"), in } });
    EXPECT_EQ (r.exitCode, 0) << r.err;
    // The made name is the input's stem, "-orvane" and the format's extension, so in.wav becomes
    // in-orvane.flac.
    EXPECT_TRUE (fs::exists (at ("out/in-orvane.flac")));
    // 44100 Hz is not among the rates Opus takes, so the format is accepted but the file fails,
    // and the encoder's own reason has to reach the user.
    r = runRender ({ { "--quiet", tone ("cd.wav", 0.3, 1, 44100), at ("cd.opus") } });
    EXPECT_EQ (r.exitCode, 1);
    EXPECT_NE (r.err.find ("Opus only supports sample rates of 8000, 12000, 16000, 24000, and 48000"), std::string::npos) << r.err;
}

TEST_F (RenderCatalogue, ADashAsTheOutputIsAWavOnStandardOutput)
{
    const auto in = tone ("in.wav");
    // The file render is the reference for the bytes on standard output, so the test stops here if
    // it fails.
    ASSERT_EQ (runRender ({ { "--quiet", in, at ("file.wav") } }).exitCode, 0);
    const auto r = runRender ({ { "--quiet", in, "-" } });
    EXPECT_EQ (r.exitCode, 0) << r.err;
    // Whole-stream equality also shows that no summary or message text got mixed into the WAV.
    EXPECT_TRUE (r.out == orvane::test::fileBytes (at ("file.wav"))) << "not the bytes of the same render to a file";
    EXPECT_NE (r.err.find ("output      standard output"), std::string::npos) << "the summary goes to standard error";

    // A dash is refused as the input and as the trace. These exit with 2, while the unsuitable
    // output formats in the test above exit with 1.
    for (const auto& args : { std::vector<std::string> { "-", at ("o.wav") }, std::vector<std::string> { in, at ("o.wav"), "--trace", "-" } })
    {
        const auto refused = runRender ({ args });
        EXPECT_EQ (refused.exitCode, 2);
        EXPECT_NE (refused.err.find ("'-'"), std::string::npos) << refused.err;
    }
}

TEST_F (RenderCatalogue, FoldersListsAndShardsNameTheSameFilesInAStableOrder)
{
    // Two takes of one name in two folders, one at the top, and what is no audio or hidden.
    tone ("takes/a/x.wav");
    tone ("takes/b/x.wav");
    tone ("takes/c.wav");
    tone ("takes/deep/er/d.wav");
    tone ("takes/.hidden.wav");
    std::ofstream (at ("takes/notes.txt")) << "not audio";

    auto r = runRender ({ { "--quiet", "-r", "--out-dir", at ("all"), at ("takes") } });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    // Outputs keep their subfolder below the given folder, which is what stops the two x.wav takes
    // from overwriting each other. The hidden file and the text file must be absent.
    const std::set<std::string> whole { "a/x-orvane.wav", "b/x-orvane.wav", "c-orvane.wav", "deep/er/d-orvane.wav" };
    EXPECT_EQ (filesIn (at ("all")), whole);

    // Without -r only the folder's own files count, which leaves c.wav.
    r = runRender ({ { "--quiet", "--out-dir", at ("top"), at ("takes") } });
    EXPECT_EQ (r.exitCode, 0) << r.err;
    EXPECT_EQ (filesIn (at ("top")), (std::set<std::string> { "c-orvane.wav" }));

    // The same files named in lists, one a line, with zero bytes, or on standard input, go into the folder itself.
    const std::string list = at ("takes/c.wav") + "\n" + at ("takes/deep/er/d.wav") + "\n";
    std::ofstream (at ("list.txt")) << list;
    std::string nul = list;
    // Every newline becomes a zero byte, so both entries stay terminated. The stream writes a
    // std::string by its size, so the zero bytes reach the file.
    std::replace (nul.begin(), nul.end(), '\n', '\0');
    std::ofstream (at ("list0"), std::ios::binary) << nul;
    // Built apart from the table because it also needs its standard input set, which the other two
    // calls do not.
    RenderCall fromStdin { { "--quiet", "--from", "-", "--out-dir", at ("stdin") } };
    fromStdin.standardInput = list;
    for (const auto& [call, folder] : { std::pair { RenderCall ({ "--quiet", "--from", at ("list.txt"), "--out-dir", at ("lines") }), "lines" },
                                        std::pair { RenderCall ({ "--quiet", "--from0", at ("list0"), "--out-dir", at ("zero") }), "zero" },
                                        std::pair { fromStdin, "stdin" } })
    {
        SCOPED_TRACE (folder);
        r = runRender (call);
        EXPECT_EQ (r.exitCode, 0) << r.err;
        EXPECT_EQ (filesIn (at (folder)), (std::set<std::string> { "c-orvane.wav", "d-orvane.wav" }));
        // The way an input is named must not change its render, so d.wav has to match the copy
        // from the recursive run.
        EXPECT_TRUE (orvane::test::fileBytes (at (std::string (folder) + "/d-orvane.wav")) == orvane::test::fileBytes (at ("all/deep/er/d-orvane.wav")));
    }

    // Three shards rendered apart are the whole, byte for byte, each file once.
    std::set<std::string> union_;
    // Shards count from zero: 0/3, 1/3 and 2/3. All three write into one folder, so its listing
    // grows from pass to pass.
    for (int k = 0; k < 3; ++k)
    {
        r = runRender ({ { "--quiet", "-r", "--shard", std::to_string (k) + "/3", "--out-dir", at ("shards"), at ("takes") } });
        EXPECT_EQ (r.exitCode, 0) << r.err;
        const auto now = filesIn (at ("shards"));
        // With four files for three shards, each shard must add at least one; a shard that only
        // repeated earlier files would leave the size unchanged.
        EXPECT_GT (now.size(), union_.size()) << "shard " << k << " rendered nothing new";
        union_ = now;
    }
    EXPECT_EQ (union_, whole);
    for (const auto& f : whole)
        EXPECT_TRUE (orvane::test::fileBytes (at ("shards/" + f)) == orvane::test::fileBytes (at ("all/" + f))) << f;

    // A list that names a folder's worth of nothing, and a folder given without a place for its outputs.
    EXPECT_EQ (runRender ({ { "--out-dir", at ("none"), at ("takes/a"), "--from", at ("missing-list") } }).exitCode, 1);
    // A folder given as input has no default place for its outputs, so --out-dir is required.
    r = runRender ({ { at ("takes") } });
    EXPECT_EQ (r.exitCode, 1);
    EXPECT_NE (r.err.find ("need --out-dir"), std::string::npos) << r.err;
}

TEST_F (RenderCatalogue, EachFileHasItsOwnOutcomeExitStatusAndJsonLine)
{
    const auto good = tone ("good.wav"), other = tone ("other.wav");
    // Has an audio extension but no audio in it, so it exists and fails only when read.
    // missing.wav is never created and can be refused before any work starts.
    std::ofstream (at ("bad.wav")) << "not a sound";
    const auto bad = at ("bad.wav"), missing = at ("missing.wav");

    struct Case
    {
        const char* what;
        std::vector<std::string> args;
        int exitCode;
        std::set<std::string> written;
        std::vector<std::string> outcomes; // of the JSON lines, in the order of the inputs
    };
    // "--jobs 1" in the second row fixes the order: good is finished before bad stops the batch,
    // and other never gets a JSON line. With --keep-going the remaining files are rendered, but
    // the exit status is still 1. A missing input stops everything without that option and becomes
    // one "failed" line with it.
    const Case cases[] = {
        { "all good", { good, other }, 0, { "good-orvane.wav", "other-orvane.wav" }, { "rendered", "rendered" } },
        { "a bad file stops the batch; what was done stays", { "--jobs", "1", good, bad, other }, 1, { "good-orvane.wav" }, { "rendered", "failed" } },
        { "--keep-going goes past it", { "--keep-going", good, bad, other }, 1, { "good-orvane.wav", "other-orvane.wav" }, { "rendered", "failed", "rendered" } },
        { "a missing input is refused before any work", { good, missing }, 1, {}, {} },
        { "--keep-going renders the rest", { "--keep-going", missing, good }, 1, { "good-orvane.wav" }, { "failed", "rendered" } },
        { "--skip-existing leaves what is there", { "--skip-existing", good, other }, 0, { "good-orvane.wav", "other-orvane.wav" }, { "skipped", "rendered" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto out = at ("out"), json = at ("run.jsonl");
        // The cases share these paths, so what an earlier one wrote must go first or it would
        // count for this one.
        fs::remove_all (out);
        fs::remove (json);
        // The setup hangs on the word "skip" in the case's description; rewording that row would
        // drop the planted output and change its result.
        if (std::string (c.what).find ("skip") != std::string::npos)
        {
            fs::create_directories (out);
            // The planted file is not audio. Being there is enough to have good.wav skipped, while
            // other.wav is still rendered.
            std::ofstream (out + "/good-orvane.wav") << "made before";
        }
        RenderCall call { { "--quiet", "--out-dir", out, "--json", json } };
        call.args.insert (call.args.end(), c.args.begin(), c.args.end());
        const auto r = runRender (call);
        EXPECT_EQ (r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_EQ (filesIn (out), c.written);

        std::vector<std::string> outcomes;
        std::map<std::string, std::string> byInput;
        for (const auto& line : lines (orvane::test::fileBytes (json)))
        {
            rapidjson::Document d;
            ASSERT_FALSE (d.Parse (line.c_str()).HasParseError()) << line;
            // Asserted before the lookups below, since rapidjson does not allow reading a member
            // that is absent.
            ASSERT_TRUE (d.IsObject() && d.HasMember ("input") && d.HasMember ("outcome") && d.HasMember ("reason") && d.HasMember ("warnings"));
            // Keyed by input so that the check does not depend on the order of the lines in the
            // file.
            byInput[d["input"].GetString()] = d["outcome"].GetString();
            const bool rendered = std::string (d["outcome"].GetString()) == "rendered";
            // The reason is null exactly when the file was rendered; skipped and failed files both
            // have to give one.
            EXPECT_EQ (d["reason"].IsNull(), rendered) << line;
            if (rendered)
            {
                for (const auto* field : { "audioSeconds", "workSeconds", "inputPeakDbfs", "outputPeakDbfs", "inputLufs", "outputLufs", "clippedSamples",
                                           "learning", "correction", "dipBands", "rings" })
                    EXPECT_TRUE (d.HasMember (field)) << field << " in " << line;
                EXPECT_EQ (d["correction"]["appliedDb"].Size(), 11u);
                EXPECT_NEAR (d["audioSeconds"].GetDouble(), 0.3, 1e-9);
            }
        }
        // Puts the outcomes back in input order. Options and the "1" that belongs to --jobs are
        // passed over, and so is an input without a JSON line: in the stopped batch, good, bad,
        // other gives just "rendered", "failed".
        for (const auto& input : c.args)
            if (input.rfind ("--", 0) != 0 && input != "1" && byInput.count (input) > 0)
                outcomes.push_back (byInput[input]);
        EXPECT_EQ (outcomes, c.outcomes);
        // Narrows the check to runs that went past a failure; the summary names it on standard
        // output even with --quiet.
        if (c.exitCode == 1 && ! c.outcomes.empty() && std::find (c.args.begin(), c.args.end(), "--keep-going") != c.args.end())
        {
            EXPECT_NE (r.out.find ("FAILED: cannot read"), std::string::npos) << "the summary names the failure: " << r.out;
        }
    }
}

TEST_F (RenderCatalogue, ATerminalShowsTheFilesDoneTheirTotalAndTheTimeLeft)
{
    // Long enough in small blocks that the line appears (a job under a second needs none).
    std::vector<std::string> args { "--jobs", "1", "--block", "16", "--out-dir", at ("out") };
    for (int i = 0; i < 6; ++i)
        args.push_back (tone ("take" + std::to_string (i) + ".wav", 40.0, 2));
    for (const bool quiet : { false, true })
    {
        SCOPED_TRACE (quiet ? "--quiet" : "on a terminal");
        RenderCall call { args };
        if (quiet)
            call.args.push_back ("--quiet");
        // Index 5 is the value after --out-dir, so options added in front of it would break this.
        // A folder for each pass keeps the second from finding the first one's outputs.
        call.args[5] = at (quiet ? "quiet" : "out");
        // Both passes have a terminal, so --quiet alone accounts for the missing progress line in
        // the second.
        call.stderrTerminal = true;
        const auto r = runRender (call);
        EXPECT_EQ (r.exitCode, 0) << r.err;
        const auto line = r.err.find (" of 6 files, ");
        // One comparison covers both passes: the line must be found without --quiet and must not
        // be found with it.
        EXPECT_EQ (line != std::string::npos, ! quiet) << r.err;
        if (line != std::string::npos)
        {
            // Searched from the file count onward, so the time left has to come after it.
            EXPECT_NE (r.err.find (" left", line), std::string::npos) << r.err;
        }
    }
}
