namespace QLM
{
namespace
{
constexpr int pollIntervalMs = 100;

/** Whether `file` is a program this process may run. */
bool isRunnable (const juce::File& file)
{
#if JUCE_WINDOWS
    return file.existsAsFile();
#else
    return file.existsAsFile() && ::access (file.getFullPathName().toRawUTF8(), X_OK) == 0;
#endif
}
} // namespace

AddressOpener::AddressOpener (Alert& shownOn)
    : alert (shownOn)
{
}

AddressOpener::~AddressOpener() { stopTimer(); }

juce::File AddressOpener::findOpener()
{
    const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    const auto folders = juce::StringArray::fromTokens (path, ":", {});

    for (const auto* name : { "xdg-open", "x-www-browser", "firefox", "google-chrome", "chromium", "chromium-browser", "opera", "konqueror" })
        for (const auto& folder : folders)
            if (juce::File::isAbsolutePath (folder))
                if (const auto candidate = juce::File (folder).getChildFile (name); isRunnable (candidate))
                    return candidate;

    return {};
}

void AddressOpener::open (const juce::String& address)
{
#if JUCE_LINUX || JUCE_BSD
    const auto opener = findOpener();

    if (opener == juce::File() || ! child.start (juce::StringArray{ opener.getFullPathName(), address }, 0))
    {
        showAddress (address);
        return;
    }

    // The opener hands the address on and ends; one that ends with a failure (no browser
    // behind xdg-open, say) is answered with the address. One still running after the
    // start-up time is taken to be the browser itself.
    pendingAddress = address;
    pollsLeft = startupSeconds * 1000 / pollIntervalMs;
    startTimer (pollIntervalMs);
#else
    const bool started = address.startsWith ("/") ? juce::File (address).startAsProcess()
                                                  : juce::URL (address).launchInDefaultBrowser();

    if (! started)
        showAddress (address);
#endif
}

void AddressOpener::timerCallback()
{
    if (child.isRunning())
    {
        if (--pollsLeft <= 0)
            stopTimer();

        return;
    }

    stopTimer();

    if (child.getExitCode() != 0)
        showAddress (pendingAddress);
}

void AddressOpener::showAddress (const juce::String& address)
{
    alert.show ("Cannot open the address",
                "No web browser or document viewer could be started. Copy the address below and open it yourself.",
                address);
}

} // namespace QLM
