#pragma once

namespace QLM
{

/** Hands an address (a web page, or a document's path) to the system to open. On Linux it
    starts the first opener found on PATH (xdg-open, then the web browsers the framework also
    tries) directly, with the address as its one argument and no shell in between. When no
    opener is installed, or the one started gives up within startupSeconds, it shows the
    address on the editor's alert, where the user can copy it, so the click never does nothing. */
class AddressOpener : private juce::Timer
{
public:
    /** Shows addresses no opener took on `alert`. */
    explicit AddressOpener (Alert& alert);
    ~AddressOpener() override;

    void open (const juce::String& address);

    /** The opener open() would start; a default File when there is none. */
    static juce::File findOpener();

    static constexpr int startupSeconds = 5;

private:
    void timerCallback() override;
    void showAddress (const juce::String& address);

    juce::ChildProcess child;
    juce::String pendingAddress;
    int pollsLeft = 0;
    Alert& alert;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AddressOpener)
};

} // namespace QLM
