// A small JACK client for the Standalone's JACK test: it plays a sine into the given input ports,
// records one output port, and prints the level of what it played and of what came back.
//
//   orvane-jack-probe SECONDS AMPLITUDE HZ OUTPUT_PORT INPUT_PORT...
//
// Connects itself (to every INPUT_PORT from its "play" port, from OUTPUT_PORT to its "record" port),
// runs SECONDS, and prints "played X dBFS, recorded Y dBFS" for the second half of the run (the
// first half lets the connections and the plug-in's ramps settle). Exit status 0 when it ran with
// every connection made, 1 otherwise. The server is the one JACK_DEFAULT_SERVER names; none is started.

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

struct Probe
{
    jack_port_t* play = nullptr;
    jack_port_t* record = nullptr;
    double phase = 0.0, step = 0.0;
    float amplitude = 0.0f;
    std::vector<float> played, recorded; // sized before the client runs
    std::atomic<bool> recording { false };
    std::atomic<size_t> frames { 0 };    // written by the process callback only
};

int process (jack_nframes_t n, void* arg)
{
    auto& p = *static_cast<Probe*> (arg);
    auto* out = static_cast<float*> (jack_port_get_buffer (p.play, n));
    const auto* in = static_cast<const float*> (jack_port_get_buffer (p.record, n));
    auto at = p.frames.load();
    const bool recording = p.recording.load();
    for (jack_nframes_t i = 0; i < n; ++i)
    {
        out[i] = p.amplitude * (float) std::sin (p.phase);
        p.phase = std::fmod (p.phase + p.step, twoPi);
        if (recording && at < p.played.size())
        {
            p.played[at] = out[i];
            p.recorded[at] = in[i];
            ++at;
        }
    }
    p.frames = at;
    return 0;
}

double dbfs (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (auto i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return 10.0 * std::log10 (sum / (double) std::max<size_t> (1, to - from) + 1.0e-30);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 6)
    {
        std::fprintf (stderr, "usage: orvane-jack-probe SECONDS AMPLITUDE HZ OUTPUT_PORT INPUT_PORT...\n");
        return 1;
    }
    const double seconds = std::atof (argv[1]), hz = std::atof (argv[3]);

    jack_status_t status {};
    auto* client = jack_client_open ("orvane-probe", JackNoStartServer, &status);
    if (client == nullptr)
    {
        std::fprintf (stderr, "orvane-jack-probe: no JACK server (status 0x%x)\n", (unsigned) status);
        return 1;
    }

    Probe probe;
    const auto rate = (double) jack_get_sample_rate (client);
    probe.amplitude = (float) std::atof (argv[2]);
    probe.step = twoPi * hz / rate;
    probe.played.assign ((size_t) (seconds * rate), 0.0f);
    probe.recorded.assign (probe.played.size(), 0.0f);
    probe.play = jack_port_register (client, "play", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    probe.record = jack_port_register (client, "record", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (probe.play == nullptr || probe.record == nullptr || jack_set_process_callback (client, process, &probe) != 0
        || jack_activate (client) != 0)
    {
        std::fprintf (stderr, "orvane-jack-probe: could not set up the client\n");
        jack_client_close (client);
        return 1;
    }

    bool connected = jack_connect (client, argv[4], jack_port_name (probe.record)) == 0;
    for (int i = 5; i < argc; ++i)
        connected = jack_connect (client, jack_port_name (probe.play), argv[i]) == 0 && connected;

    // Recorded from the connections on.
    probe.recording = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds * 3.0 + 5.0);
    while (probe.frames.load() < probe.played.size() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    jack_deactivate (client);
    jack_client_close (client);

    const auto n = probe.frames.load();
    std::printf ("played %.2f dBFS, recorded %.2f dBFS (%zu frames at %.0f Hz, %s)\n", dbfs (probe.played, n / 2, n),
                 dbfs (probe.recorded, n / 2, n), n, rate, connected ? "connected" : "NOT connected");
    return connected && n == probe.played.size() ? 0 : 1;
}
