#include <string_view>

namespace QLM
{

// The chunk: "VC2!", a little-endian length (size - 9), the parameter tree as
// single-line XML, and a zero byte. It is the framework's XML-in-binary layout,
// which stored projects rely on.
static constexpr juce::uint32 kStateMagic = 0x21324356;

// Our trees are a root and one element per parameter; foreign content a chunk brings is
// kept, within reason. The framework's XML parser descends once per element it opens, so a
// chunk nested thousands deep would exhaust the stack of the thread restoring it. Its error
// recovery reads malformed tags in ways no outside scan follows exactly (a counter of
// nesting depth was led past its bound by one), so the bound is on the elements opened at
// all, which the parser's depth can never exceed: every '<' that does not close a tag.
// Declarations, comments and CDATA ("<!") are refused outright: the framework never writes
// them, and a document type could define entities the parser expands recursively.
static constexpr int kMaximumXmlElements = BaseProcessor::kMaxParameters + 16;

/** Whether the text opens no more than `limit` elements and holds no "<!" construct. */
static bool hasFewPlainElements (const char* text, int length, int limit)
{
    int opened = 0;

    for (int i = 0; i < length; ++i)
    {
        if (text[i] != '<')
            continue;

        const char next = i + 1 < length ? text[i + 1] : 0;

        if (next == '!')
            return false;

        if (next != '/' && next != '?' && ++opened > limit)
            return false;
    }

    return true;
}

/** UTF-8 as the standard defines it: no overlong forms, no surrogates, nothing past U+10FFFF.
    The framework's own check takes any lead byte with the right number of continuation
    bytes, so "\xc0\xb2" (an overlong '2') passes it, and a name holding it is saved back
    as a lone lead byte that no restore accepts. */
static bool isStrictUtf8 (const char* text, int length)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (text);

    for (int i = 0; i < length;)
    {
        const unsigned char lead = bytes[i];
        int continuation = 0;
        unsigned char low = 0x80, high = 0xbf; // the range of the first continuation byte

        if (lead < 0x80)
            continuation = 0;
        else if (lead >= 0xc2 && lead <= 0xdf)
            continuation = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            continuation = 2;
            low = lead == 0xe0 ? 0xa0 : 0x80;
            high = lead == 0xed ? 0x9f : 0xbf;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            continuation = 3;
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf;
        }
        else
            return false;

        for (int k = 1; k <= continuation; ++k)
        {
            if (i + k >= length)
                return false;

            const unsigned char c = bytes[i + k];

            if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xbf))
                return false;
        }

        i += continuation + 1;
    }

    return true;
}

// The framework's parser never returns from a processing instruction that is followed by
// text inside an element ("<OK><?x?>a</OK>"): it skips the instruction, finds text, rolls
// back to before the instruction and starts again. A chunk of ours has no instruction but
// the XML declaration in front of the root, so any other is refused before parsing.
static bool hasInstructionAfterDeclaration (const char* text, int length)
{
    const std::string_view xml (text, (size_t) length);
    auto from = xml.find_first_not_of (" \t\r\n");

    if (from != std::string_view::npos && xml.compare (from, 5, "<?xml") == 0)
    {
        const auto end = xml.find ("?>", from);
        from = end == std::string_view::npos ? xml.size() : end + 2;
    }

    return from != std::string_view::npos && xml.find ("<?", from) != std::string_view::npos;
}

// XML allows an attribute once per element; the framework's tree keeps every copy, reads
// the first and saves the last, so a save would hold a value the parameter never took.
static bool hasRepeatedProperty (const juce::ValueTree& root)
{
    std::vector<juce::ValueTree> pending{ root };
    std::vector<const void*> names;

    while (! pending.empty())
    {
        const auto tree = pending.back();
        pending.pop_back();

        // Property names are pooled, so one name is one address.
        names.clear();
        for (int i = 0; i < tree.getNumProperties(); ++i)
            names.push_back (tree.getPropertyName (i).getCharPointer().getAddress());

        std::sort (names.begin(), names.end());
        if (std::adjacent_find (names.begin(), names.end()) != names.end())
            return true;

        for (const auto& child : tree)
            pending.push_back (child);
    }

    return false;
}

/** The processor index of the control `id`, or -1 for a parameter that is not a control
    (the host meter) or an identifier that names none. */
static int controlIndexOf (const BaseProcessor& processor, const juce::String& id)
{
    for (int i = 0; i < processor.numParameters; ++i)
        if (processor.parameterIds[i] == id)
            return i;

    return -1;
}

/** The raw value the parameter `id` holds itself, or the tree's copy for one that is not a
    control (the host meter, which is only ever set with its listeners told). */
static float heldValue (const BaseProcessor& processor, const juce::String& id, float treeCopy)
{
    const int index = controlIndexOf (processor, id);
    return index >= 0 ? processor.rawValue (index) : treeCopy;
}

/** Gives every element naming a control the value the control holds; every other element
    (the host meter's, and foreign ones a chunk brought, whatever their values) is left as it is. */
static void writeHeldValues (const BaseProcessor& processor, juce::ValueTree& state)
{
    for (auto child : state)
    {
        const int index = controlIndexOf (processor, child.getProperty ("id").toString());

        if (index < 0)
            continue;

        const auto value = (double) processor.rawValue (index);

        if (! child.hasProperty ("value") || (double) child.getProperty ("value") != value)
            child.setProperty ("value", value, nullptr);
    }
}

void BaseProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();

    // The tree's copy of a value follows the parameter only once the parameter's listeners
    // are told, and a value set with setValue() alone (a lock-free host path) tells nobody:
    // the parameter's own value is the one it shows and the engine plays.
    writeHeldValues (*this, state);

    // After every element a reader before the comparison knows: it keeps an element it does
    // not know and reads the parameters, setting A, as always.
    writeComparison (state);

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void BaseProcessor::setStateInformation (const void* data, int sizeInBytes) { restoreState (data, sizeInBytes); }

bool BaseProcessor::restoreState (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != kStateMagic)
        return false;

    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

    if (length <= 0)
        return false;

    const auto* text = static_cast<const char*> (data) + 8;
    const int available = juce::jmin (length, sizeInBytes - 8);
    int textLength = 0;

    while (textLength < available && text[textLength] != 0)
        ++textLength;

    // The framework writes UTF-8, so anything else is not a chunk of ours. It must not reach
    // the parser either: the string keeps the bytes as they are, and stepping over a
    // malformed lead byte skips up to three bytes, past the string's own terminator.
    // Overlong forms are refused too, since what they become cannot be saved again.
    if (textLength == 0 || ! isStrictUtf8 (text, textLength)
        || hasInstructionAfterDeclaration (text, textLength) || ! hasFewPlainElements (text, textLength, kMaximumXmlElements))
        return false;

    const auto xml = juce::parseXML (juce::String::fromUTF8 (text, textLength));

    // The live tree's type is read through the framework's locked copy, like everything else
    // of the live tree here.
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (parameters.copyState().getType().toString()))
        return false;

    auto restored = juce::ValueTree::fromXml (*xml);

    if (hasRepeatedProperty (restored))
        return false;

    // The comparison is the processor's own, not the live tree's: the next save writes it afresh.
    takeComparison (restored);
    giveMissingParametersTheirDefaults (restored);
    takeRestoredValues (restored);

    // The one publication, under the tree's lock. Every parameter already holds its child's
    // value, so reconnecting changes none of them and writes nothing into the new tree.
    parameters.replaceState (restored);
    history.forget();
    return true;
}

void BaseProcessor::giveMissingParametersTheirDefaults (juce::ValueTree& restored)
{
    // A chunk saved before a parameter existed sets it as a fresh instance has it: the
    // default, never whatever the knob showed before the restore. The new children follow
    // the chunk's own, in ascending identifier order like a fresh tree.
    juce::Array<juce::RangedAudioParameter*> missing;

    for (auto* p : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (! restored.getChildWithProperty ("id", ranged->getParameterID()).isValid())
                missing.add (ranged);

    std::sort (missing.begin(), missing.end(), [] (auto* a, auto* b)
               { return a->getParameterID().compare (b->getParameterID()) < 0; });

    for (auto* parameter : missing)
    {
        juce::ValueTree child ("PARAM");
        child.setProperty ("id", parameter->getParameterID(), nullptr);
        child.setProperty ("value", (double) parameter->convertFrom0to1 (parameter->getDefaultValue()), nullptr);
        restored.appendChild (child, nullptr);
    }
}

void BaseProcessor::takeRestoredValues (juce::ValueTree& restored)
{
    // Each parameter named in the chunk takes its value here, as the framework's reconnection
    // would (the default for a child without one, a non-number read as 0, limited to the
    // range), and its child is given the value it took, so the next save is self-consistent.
    // All of it happens in the private tree, before it is published: the live tree is
    // shared with the message thread, which writes parameter values into it under the
    // tree's lock, a lock only the framework's own calls take.
    for (auto child : restored)
    {
        const auto id = child.getProperty ("id").toString();
        auto* parameter = parameters.getParameter (id);
        auto* current = parameters.getRawParameterValue (id);

        if (parameter == nullptr || current == nullptr)
            continue;

        float value = child.hasProperty ("value") ? (float) child.getProperty ("value")
                                                  : parameter->convertFrom0to1 (parameter->getDefaultValue());

        // The framework reads "nan" as a number, and a NaN passes every limit of a
        // parameter: it is read as any other non-number, as 0.
        if (std::isnan (value))
            value = 0.0f;

        // Compared with the parameter's own value: where the tree's copy lags behind it and
        // already holds the restored value, the parameter would otherwise keep its own.
        if (value != heldValue (*this, id, current->load()))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    // A parameter named twice ends at its last child's value; every child naming it says so.
    for (auto child : restored)
    {
        const auto id = child.getProperty ("id").toString();

        if (auto* current = parameters.getRawParameterValue (id))
            child.setProperty ("value", (double) heldValue (*this, id, current->load()), nullptr);
    }
}

} // namespace QLM
