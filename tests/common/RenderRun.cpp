/*
 * Runs the renderer as a child process and gathers its exit, time, memory and output, and makes
 * the sound files and folders such tests use. startRender lays out arguments, environment and
 * scratch files, forks, and files what it must remember in a table under the process id.
 * finishRender takes that entry out, waits or kills, then reads and deletes the scratch output.
 * The table belongs to the calling thread, so a run has to be finished on the thread that started
 * it.
 */
#include "RenderRun.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <pty.h>
#include <thread>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvane::test
{
namespace
{
struct Started
{
    std::chrono::steady_clock::time_point at;
    std::string inName, outName, errName;
    int terminal = -1; // the pseudo-terminal's master, read until the renderer is gone
    // Held by pointer so that the reader thread's string stays in place while entries move about
    // in the table.
    std::shared_ptr<std::string> shown;
    std::shared_ptr<std::thread> reader;
};

std::string slurp (const std::string& name)
{
    std::ifstream in (name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The first number is the test program's process id, which keeps programs running side by side
// apart. The second is startRender's run counter, not the child's id, because the names are needed
// before fork.
std::string scratchName (int pid, const char* what)
{
    return "/tmp/orvane-render-run-" + std::to_string (::getpid()) + "-" + std::to_string (pid) + "-" + what;
}

std::vector<std::pair<int, Started>>& startedTable()
{
    static thread_local std::vector<std::pair<int, Started>> table;
    return table;
}

// Taken out when the run is finished: a process id that comes round again starts afresh.
Started takeStarted (int pid)
{
    auto& table = startedTable();
    for (auto it = table.begin(); it != table.end(); ++it)
        if (it->first == pid)
        {
            auto s = std::move (it->second);
            table.erase (it);
            return s;
        }
    return {};
}

// The part of an environment entry that names it, "=" included; a bare name names itself.
std::string namePart (const std::string& entry)
{
    return entry.substr (0, entry.find ('=')) + "=";
}
} // namespace

std::string renderToolPath()
{
    return ORVANE_BINARY_DIR "/tools/orvane-render";
}

int startRender (const RenderCall& call)
{
    // Everything the child needs is made before fork: it only calls what is safe there.
    const auto tool = renderToolPath();
    std::vector<std::string> words { tool };
    words.insert (words.end(), call.args.begin(), call.args.end());
    // These pointers lead into the strings of words, which must not grow or change from here until
    // the fork; the same holds for envp and envWords.
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back (w.data());
    argv.push_back (nullptr);

    std::vector<std::string> envWords;
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry (*e);
        bool replaced = false;
        // The "=" in the compared part keeps an entry for HOME from matching HOMEDIR=x.
        for (const auto& extra : call.env)
            replaced = replaced || entry.rfind (namePart (extra), 0) == 0;
        if (! replaced)
            envWords.push_back (entry);
    }
    // A bare "NAME" has already dropped its variable in the loop above and adds nothing here.
    for (const auto& extra : call.env)
        if (extra.find ('=') != std::string::npos)
            envWords.push_back (extra);
    std::vector<char*> envp;
    for (auto& w : envWords)
        envp.push_back (w.data());
    envp.push_back (nullptr);

    static int counter = 0;
    const int id = ++counter;
    const auto inName = scratchName (id, "in"), outName = scratchName (id, "out"), errName = scratchName (id, "err");
    {
        std::ofstream in (inName, std::ios::binary);
        in << call.standardInput;
    }
    int brokenPipe[2] = { -1, -1 };
    if (call.stderrClosed && ::pipe (brokenPipe) != 0)
        return -1;
    int master = -1, slave = -1;
    if (call.stderrTerminal && ::openpty (&master, &slave, nullptr, nullptr, nullptr) != 0)
        return -1;

    // Taken before the fork, so the measured seconds include starting the process.
    const auto at = std::chrono::steady_clock::now();
    const int pid = ::fork();
    if (pid == 0)
    {
        const int in = ::open (inName.c_str(), O_RDONLY);
        const int out = ::open (outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = call.stderrClosed ? brokenPipe[1] : call.stderrTerminal ? slave : ::open (errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2 (in, 0);
        ::dup2 (out, 1);
        ::dup2 (err, 2);
        if (call.stderrTerminal)
        {
            ::close (master);
            ::close (slave);
        }
        // While a process still holds the read end, writes to the pipe would succeed; the child
        // drops its copy here and the parent drops its own below.
        if (call.stderrClosed)
            ::close (brokenPipe[0]);
        if (call.maxFiles > 0)
        {
            // Set after the opens above, so a low limit applies to the renderer and not to this
            // set-up. It carries over through execve.
            rlimit r { (rlim_t) call.maxFiles, (rlim_t) call.maxFiles };
            ::setrlimit (RLIMIT_NOFILE, &r);
        }
        // A missing working folder shows up as exit code 126, a renderer that could not be
        // executed as 127.
        if (! call.folder.empty() && ::chdir (call.folder.c_str()) != 0)
            ::_exit (126);
        ::execve (tool.c_str(), argv.data(), envp.data());
        ::_exit (127);
    }
    if (call.stderrClosed)
    {
        ::close (brokenPipe[0]); // the reader goes at once
        ::close (brokenPipe[1]);
    }
    auto& s = startedTable().emplace_back (pid, Started {}).second;
    s.inName = inName;
    // The parent's slave end has to be closed, or reading the master would not end when the
    // renderer goes. The thread drains the terminal meanwhile, so a renderer that prints a lot
    // does not block on a full buffer.
    if (call.stderrTerminal)
    {
        ::close (slave);
        s.terminal = master;
        s.shown = std::make_shared<std::string>();
        s.reader = std::make_shared<std::thread> ([master, shown = s.shown]
        {
            char chunk[4096];
            for (ssize_t n; (n = ::read (master, chunk, sizeof (chunk))) > 0;)
                shown->append (chunk, (size_t) n);
        });
    }
    s.at = at;
    s.outName = outName;
    s.errName = call.stderrClosed || call.stderrTerminal ? std::string() : errName;
    return pid;
}

RenderRun finishRender (int pid, const RenderCall& call)
{
    RenderRun r;
    // A run that did not start yields the defaults: exit code -1, signal 0 and no output.
    if (pid <= 0)
        return r;
    const auto s = takeStarted (pid);
    int status = 0;
    rusage usage {};
    for (;;)
    {
        // Polls instead of blocking so the time limit can be enforced; wait4 also hands over the
        // resource use of this one child.
        const auto done = ::wait4 (pid, &status, WNOHANG, &usage);
        r.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - s.at).count();
        if (done == pid)
            break;
        if (r.seconds > call.limitSeconds)
        {
            ::kill (pid, SIGKILL);
            ::wait4 (pid, &status, 0, &usage);
            break;
        }
        ::usleep (2000);
    }
    // An exit with 3 gives exitCode 3 and signal 0; a kill at the time limit gives -1 and 9.
    r.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    r.signal = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
    // Linux reports ru_maxrss in KiB, so no conversion is needed.
    r.peakKiB = usage.ru_maxrss;
    ::unlink (s.inName.c_str());
    if (s.reader != nullptr)
    {
        s.reader->join(); // the terminal reads as closed once the renderer has gone
        ::close (s.terminal);
        // The thread appends without a lock, so its string may be read only after the join.
        r.err = *s.shown;
    }
    r.out = slurp (s.outName);
    ::unlink (s.outName.c_str());
    if (! s.errName.empty())
    {
        r.err = slurp (s.errName);
        ::unlink (s.errName.c_str());
    }
    return r;
}

RenderRun runRender (const RenderCall& call)
{
    return finishRender (startRender (call), call);
}

} // namespace orvane::test

#include <cmath>
#include <sndfile.h>

namespace orvane::test
{

// Channel c carries a sine at 220 + 110 * c Hz, so channels can be told apart (220 and 330 Hz in
// stereo), plus a faint 3100 Hz one.
bool writeSound (const std::string& name, int format, int channels, int rate, double seconds, const std::string& title, float peak)
{
    SF_INFO info {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open (name.c_str(), SFM_WRITE, &info);
    if (f == nullptr)
        return false;
    // Set before the first frame is written, so that libsndfile can place the title in the header.
    if (! title.empty())
        sf_set_string (f, SF_STR_TITLE, title.c_str());
    const auto frames = (sf_count_t) (seconds * rate);
    std::vector<float> x ((size_t) (frames * channels));
    for (sf_count_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            x[(size_t) (i * channels + c)] = peak * (float) std::sin (2.0 * M_PI * (220.0 + 110.0 * c) * (double) i / rate)
                                             + 0.01f * (float) std::sin (2.0 * M_PI * 3100.0 * (double) i / rate);
    const bool ok = sf_writef_float (f, x.data(), frames) == frames;
    // Closing stands first in the condition, so the file is closed even after a short write.
    return sf_close (f) == 0 && ok;
}

Sound readSound (const std::string& name)
{
    Sound s;
    SF_INFO info {};
    SNDFILE* f = sf_open (name.c_str(), SFM_READ, &info);
    if (f == nullptr)
        return s;
    s.frames = info.frames;
    s.channels = info.channels;
    s.rate = info.samplerate;
    s.format = info.format;
    s.samples.resize ((size_t) (info.frames * info.channels));
    s.ok = sf_readf_float (f, s.samples.data(), info.frames) == info.frames;
    sf_close (f);
    return s;
}

std::string fileBytes (const std::string& name)
{
    return slurp (name);
}

void writeBytes (const std::string& name, const std::string& bytes)
{
    std::ofstream (name, std::ios::binary) << bytes;
}

void RenderFolder::SetUp()
{
    // mkdtemp replaces the X's inside pattern itself, which is why the folder's name is read back
    // from it.
    auto pattern = "/tmp/orvane-" + stem + "-XXXXXX";
    ASSERT_NE (::mkdtemp (pattern.data()), nullptr);
    dir = pattern;
}

void RenderFolder::TearDown()
{
    std::error_code ec;
    // Entries cannot be removed from a folder without write permission, so the owner's rights are
    // restored first. The error code keeps a failed clean-up from throwing.
    std::filesystem::permissions (dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all (dir, ec);
}

std::string RenderFolder::tone (const std::string& name, std::optional<double> seconds, int channels, int rate)
{
    // The name may contain folders, such as "a/b.wav", and libsndfile does not create them.
    std::filesystem::create_directories (std::filesystem::path (at (name)).parent_path());
    EXPECT_TRUE (writeSound (at (name), SF_FORMAT_WAV | SF_FORMAT_PCM_16, channels, rate, seconds.value_or (toneSeconds)));
    return at (name);
}

} // namespace orvane::test
