// A JACK client that sends a steady sine through another client's ports and records what
// comes back, and compares two recordings by their steady level and harmonics.
//
//   opx7_jack_roundtrip send CLIENT SECONDS SENT.wav RECEIVED.wav [IN OUT]
//       sends a 1 kHz sine at -20 dBFS to CLIENT:in_1 and CLIENT:in_2 for SECONDS, records
//       CLIENT:out_1 and CLIENT:out_2 (IN and OUT name other port prefixes than in_ and
//       out_), and writes what it sent and what it received; exits 3
//       when the server reported an xrun or skipped a cycle meanwhile, since CLIENT then heard
//       a sine with a jump in it that SENT.wav does not hold, and the run must be repeated
//   opx7_jack_roundtrip compare RECEIVED.wav EXPECTED.wav
//       exit 0 when the last second of both has the same level (to 0.02 dB) and the same
//       2nd and 3rd harmonics (to 0.5 dB where they stand above -110 dB)
//
// The JACK server is the one JACK_DEFAULT_SERVER names, as for every JACK client.

#include <jack/jack.h>
#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace
{

constexpr int kChannels = 2;
constexpr double kFrequency = 1000.0;
constexpr double kAmplitude = 0.1; // -20 dBFS

int fail (const std::string& message)
{
    std::fprintf (stderr, "opx7_jack_roundtrip: %s\n", message.c_str());
    return 1;
}

bool writeWav (const std::string& path, const std::vector<float>& interleaved, int rate)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = kChannels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open (path.c_str(), SFM_WRITE, &info);

    if (file == nullptr)
        return false;

    const auto frames = (sf_count_t) (interleaved.size() / kChannels);
    const bool written = sf_writef_float (file, interleaved.data(), frames) == frames;
    return sf_close (file) == 0 && written;
}

bool readWav (const std::string& path, std::vector<float>& interleaved, int& rate)
{
    SF_INFO info{};
    SNDFILE* file = sf_open (path.c_str(), SFM_READ, &info);

    if (file == nullptr || info.channels != kChannels)
    {
        if (file != nullptr)
            sf_close (file);
        return false;
    }

    interleaved.resize ((size_t) info.frames * kChannels);
    const bool read = sf_readf_float (file, interleaved.data(), info.frames) == info.frames;
    rate = info.samplerate;
    sf_close (file);
    return read;
}

/** Everything the process callback touches, set up before the client is activated. */
struct Session
{
    jack_port_t* sends[kChannels]{};
    jack_port_t* receives[kChannels]{};
    std::vector<float> sent, received; // interleaved, preallocated
    size_t capacity = 0; // frames
    std::atomic<size_t> frames{ 0 };
    double phase = 0.0, increment = 0.0;
    jack_client_t* client = nullptr;
    jack_nframes_t nextFrameTime = 0;
    bool started = false;
    std::atomic<int> xruns{ 0 };
};

int xrun (void* arg)
{
    auto& s = *static_cast<Session*> (arg);

    if (s.frames.load (std::memory_order_relaxed) < s.capacity)
        s.xruns.fetch_add (1, std::memory_order_relaxed);

    return 0;
}

int process (jack_nframes_t count, void* arg)
{
    auto& s = *static_cast<Session*> (arg);
    const size_t start = s.frames.load (std::memory_order_relaxed);
    const jack_nframes_t frameTime = jack_last_frame_time (s.client);

    // A cycle the server skipped is a jump in the sine the other client heard.
    if (s.started && frameTime != s.nextFrameTime && start < s.capacity)
        s.xruns.fetch_add (1, std::memory_order_relaxed);

    s.started = true;
    s.nextFrameTime = frameTime + count;
    float* out[kChannels];
    const float* in[kChannels];

    for (int c = 0; c < kChannels; ++c)
    {
        out[c] = static_cast<float*> (jack_port_get_buffer (s.sends[c], count));
        in[c] = static_cast<const float*> (jack_port_get_buffer (s.receives[c], count));
    }

    for (jack_nframes_t i = 0; i < count; ++i)
    {
        const auto x = (float) (kAmplitude * std::sin (s.phase));
        s.phase = std::fmod (s.phase + s.increment, 2.0 * M_PI);

        for (int c = 0; c < kChannels; ++c)
        {
            out[c][i] = x;

            if (start + i < s.capacity)
            {
                s.sent[(start + i) * kChannels + (size_t) c] = x;
                s.received[(start + i) * kChannels + (size_t) c] = in[c][i];
            }
        }
    }

    s.frames.store (std::min (start + count, s.capacity), std::memory_order_release);
    return 0;
}

int send (const std::string& target, double seconds, const std::string& sentPath, const std::string& receivedPath, const std::string& in, const std::string& out)
{
    jack_status_t status{};
    jack_client_t* client = jack_client_open ("opx7-roundtrip", JackNoStartServer, &status);

    if (client == nullptr)
        return fail ("no JACK server to connect to");

    const int rate = (int) jack_get_sample_rate (client);
    Session session;
    session.capacity = (size_t) (seconds * rate);
    session.sent.assign (session.capacity * kChannels, 0.0f);
    session.received.assign (session.capacity * kChannels, 0.0f);
    session.increment = 2.0 * M_PI * kFrequency / rate;
    session.client = client;

    for (int c = 0; c < kChannels; ++c)
    {
        const auto n = std::to_string (c + 1);
        session.sends[c] = jack_port_register (client, ("send_" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        session.receives[c] = jack_port_register (client, ("receive_" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);

        if (session.sends[c] == nullptr || session.receives[c] == nullptr)
            return fail ("cannot register the client's ports");
    }

    jack_set_process_callback (client, process, &session);
    jack_set_xrun_callback (client, xrun, &session);

    if (jack_activate (client) != 0)
        return fail ("cannot activate the client");

    for (int c = 0; c < kChannels; ++c)
    {
        const auto n = std::to_string (c + 1);

        if (jack_connect (client, jack_port_name (session.sends[c]), (target + ":" + in + n).c_str()) != 0
            || jack_connect (client, (target + ":" + out + n).c_str(), jack_port_name (session.receives[c])) != 0)
        {
            jack_client_close (client);
            return fail ("cannot connect to " + target + "'s ports " + in + n + " and " + out + n);
        }
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds + 10.0);

    while (session.frames.load (std::memory_order_acquire) < session.capacity)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            jack_client_close (client);
            return fail ("the server stopped calling the client");
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    jack_deactivate (client);
    jack_client_close (client);

    if (! writeWav (sentPath, session.sent, rate) || ! writeWav (receivedPath, session.received, rate))
        return fail ("cannot write " + sentPath + " or " + receivedPath);

    std::printf ("sent and received %zu frames at %d Hz through %s\n", session.capacity, rate, target.c_str());

    if (const int xruns = session.xruns.load(); xruns > 0)
    {
        std::printf ("%d xruns or skipped cycles during the round trip\n", xruns);
        return 3;
    }

    return 0;
}

/** Level of one channel's last second, and its harmonics against the fundamental, in dB. */
struct Figures
{
    double rms = 0.0, second = 0.0, third = 0.0;
};

Figures measure (const std::vector<float>& interleaved, int rate, int channel)
{
    const size_t frames = interleaved.size() / kChannels;
    const auto length = (size_t) rate; // a whole number of cycles of 1 kHz
    const size_t start = frames - length;

    double power = 0.0;
    std::complex<double> bins[3];

    for (size_t i = 0; i < length; ++i)
    {
        const double x = interleaved[(start + i) * kChannels + (size_t) channel];
        power += x * x;

        for (int h = 0; h < 3; ++h)
            bins[h] += x * std::polar (1.0, -2.0 * M_PI * kFrequency * (h + 1) * (double) i / rate);
    }

    const auto dB = [] (double v)
    { return 20.0 * std::log10 (std::max (v, 1e-30)); };
    return { dB (std::sqrt (power / (double) length)), dB (std::abs (bins[1]) / std::abs (bins[0])), dB (std::abs (bins[2]) / std::abs (bins[0])) };
}

int compare (const std::string& receivedPath, const std::string& expectedPath)
{
    std::vector<float> received, expected;
    int receivedRate = 0, expectedRate = 0;

    if (! readWav (receivedPath, received, receivedRate) || ! readWav (expectedPath, expected, expectedRate))
        return fail ("cannot read " + receivedPath + " or " + expectedPath + " as stereo audio");

    if (receivedRate != expectedRate || received.size() < (size_t) receivedRate * kChannels * 2
        || expected.size() < (size_t) expectedRate * kChannels * 2)
        return fail ("the recordings differ in rate or are shorter than two seconds");

    int failures = 0;

    for (int c = 0; c < kChannels; ++c)
    {
        const auto got = measure (received, receivedRate, c);
        const auto want = measure (expected, expectedRate, c);
        std::printf ("channel %d: level %.3f dBFS (expected %.3f), 2nd harmonic %.2f dB (%.2f), 3rd %.2f dB (%.2f)\n", c + 1, got.rms, want.rms, got.second, want.second, got.third, want.third);

        const bool sameLevel = std::abs (got.rms - want.rms) <= 0.02;
        const bool sameSecond = want.second < -110.0 || std::abs (got.second - want.second) <= 0.5;
        const bool sameThird = want.third < -110.0 || std::abs (got.third - want.third) <= 0.5;

        if (! (sameLevel && sameSecond && sameThird))
        {
            std::fprintf (stderr, "channel %d differs from the expected processing\n", c + 1);
            ++failures;
        }
    }

    return failures == 0 ? 0 : 1;
}

} // namespace

int main (int argc, char** argv)
{
    const std::vector<std::string> args (argv + 1, argv + argc);

    if ((args.size() == 5 || args.size() == 7) && args[0] == "send")
        return send (args[1], std::atof (args[2].c_str()), args[3], args[4], args.size() == 7 ? args[5] : "in_", args.size() == 7 ? args[6] : "out_");

    if (args.size() == 3 && args[0] == "compare")
        return compare (args[1], args[2]);

    std::fprintf (stderr, "usage: opx7_jack_roundtrip send CLIENT SECONDS SENT.wav RECEIVED.wav [IN OUT]\n"
                          "       opx7_jack_roundtrip compare RECEIVED.wav EXPECTED.wav\n");
    return 2;
}
