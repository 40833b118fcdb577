namespace QLM
{

// The chunk: "VC2!", a little-endian length (size - 9), the parameter tree as
// single-line XML, and a zero byte. It is the framework's XML-in-binary layout,
// which stored projects rely on.
static constexpr juce::uint32 kStateMagic = 0x21324356;

// Our trees are two levels deep. The framework's XML parser descends recursively, so a
// chunk nested thousands deep would exhaust the stack of the thread restoring it; such a
// chunk is refused before it is parsed.
static constexpr int kMaximumXmlDepth = 64;

/** Deepest element nesting of an XML text, never less than the truth (comments and
    declarations are skipped, quoted attribute values too, so "/>" inside them counts nothing). */
static int xmlNestingDepth (const char* text, int length)
{
    int depth = 0, deepest = 0;

    for (int i = 0; i < length; ++i)
    {
        if (text[i] != '<')
            continue;

        const char next = i + 1 < length ? text[i + 1] : 0;
        const bool closing = next == '/';
        const bool special = next == '!' || next == '?';

        if (! closing && ! special)
            deepest = juce::jmax (deepest, ++depth);

        char quote = 0;

        for (++i; i < length; ++i)
        {
            const char c = text[i];

            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
            }
            else if ((c == '"' || c == '\'') && ! special)
            {
                quote = c;
            }
            else if (c == '>')
            {
                if (closing || (! special && text[i - 1] == '/'))
                    --depth;

                break;
            }
        }
    }

    return deepest;
}

void BaseProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameters.copyState();

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void BaseProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != kStateMagic)
        return;

    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

    if (length <= 0)
        return;

    const auto* text = static_cast<const char*> (data) + 8;
    const int available = juce::jmin (length, sizeInBytes - 8);
    int textLength = 0;

    while (textLength < available && text[textLength] != 0)
        ++textLength;

    if (textLength == 0 || xmlNestingDepth (text, textLength) > kMaximumXmlDepth)
        return;

    // The UTF-8 decoder may look up to three bytes past a malformed lead byte: give it
    // zeros to find there instead of whatever follows the host's chunk.
    juce::HeapBlock<char> terminated ((size_t) textLength + 4, true);
    std::memcpy (terminated.get(), text, (size_t) textLength);

    const auto xml = juce::parseXML (juce::String::fromUTF8 (terminated.get(), textLength));

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
        return;

    auto restored = juce::ValueTree::fromXml (*xml);
    keepCurrentValuesWhereTheChunkHasNone (restored);
    parameters.replaceState (restored);
    parameters.replaceState (withValuesTaken (restored));
}

void BaseProcessor::keepCurrentValuesWhereTheChunkHasNone (juce::ValueTree& restored)
{
    // The framework would give a parameter missing from the chunk a child without a value
    // and so reset it to its default; an older or partial chunk must not do that. The new
    // children follow the chunk's own, in ascending identifier order like a fresh tree.
    // A value that reads as NaN is no value either: the framework would store the NaN in
    // the parameter and write it into every later save.
    juce::StringArray ids;

    for (auto* p : getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p))
            ids.add (withId->getParameterID());

    ids.sort (false);

    for (const auto& id : ids)
    {
        const auto current = (double) parameters.getRawParameterValue (id)->load();
        auto child = restored.getChildWithProperty ("id", id);

        if (child.isValid())
        {
            if (std::isnan ((float) child.getProperty ("value", current)))
                child.setProperty ("value", current, nullptr);

            continue;
        }

        child = juce::ValueTree ("PARAM");
        child.setProperty ("id", id, nullptr);
        child.setProperty ("value", current, nullptr);
        restored.appendChild (child, nullptr);
    }
}

juce::ValueTree BaseProcessor::withValuesTaken (const juce::ValueTree& restored)
{
    // Every child that names a parameter ends up holding the value the parameter took
    // (limited to its range, a non-number read as 0), so the next save is self-consistent.
    // The values go into a copy that the framework swaps in under its own lock: the live
    // tree is shared with the message thread, which writes parameter values into it.
    auto taken = restored.createCopy();

    for (auto child : taken)
        if (auto* value = parameters.getRawParameterValue (child.getProperty ("id").toString()))
            child.setProperty ("value", (double) value->load(), nullptr);

    return taken;
}

} // namespace QLM
