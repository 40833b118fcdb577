/*
 * Checks how the processor saves its state as a chunk and restores it: exact bytes, defaults,
 * limits, refusals, threads and the two settings of the comparison. Chunks built by chunkOf or
 * taken from stateOf go in through restore, restoreState or setStateInformation, and what stateOf
 * returns afterwards is compared, with xmlOf cutting out the text. Two rules recur. A refused
 * chunk must leave the saved bytes as they were, which nonDefaultProcessor makes visible by
 * starting away from the defaults. And what an accepted chunk leaves must save to bytes that a
 * fresh instance restores and saves again unchanged.
 */
#include "fixtures/EditorFixtures.h"
#include "fixtures/Signals.h"

#include <OPX7Parameters.h>
#include <OPX7Programs.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

using namespace QLM;
using namespace QLM::Test;

namespace
{
const char* const defaultXml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <OK>"
                               "<PARAM id=\"Gain\" value=\"0.25\"/>"
                               "<PARAM id=\"Gain Reduction\" value=\"0.0\"/>"
                               "<PARAM id=\"Mode\" value=\"0.0\"/>"
                               "<PARAM id=\"PeakRedc\" value=\"0.0\"/>"
                               "<PARAM id=\"Power\" value=\"1.0\"/>"
                               "<PARAM id=\"VULevel\" value=\"1.0\"/>"
                               "</OK>";

/** A chunk in the stored layout: magic, length field, text, zero byte. */
constexpr int lengthOfText = std::numeric_limits<int>::min();

// The length field counts the text alone, without the header or the zero byte: "<OK/>" gives 5 in
// a chunk of 4 + 4 + 5 + 1 = 14 bytes. The smallest int marks "use the real length", so that 0,
// negative and oversized lengths stay free to be passed as wrong ones.
juce::MemoryBlock chunkOf (const std::string& text, int lengthField = lengthOfText, const char* magic = "VC2!", bool terminate = true)
{
    juce::MemoryOutputStream out;
    out.write (magic, 4);
    // writeInt puts the low byte first on any machine, the order in which the byte-exact test
    // reads the field back.
    out.writeInt (lengthField == lengthOfText ? (int) text.size() : lengthField);
    out.write (text.data(), text.size());
    if (terminate)
        out.writeByte (0);
    return out.getMemoryBlock();
}

// Drops the 8 header bytes and the closing zero. The chunk must hold at least 9 bytes: the size is
// unsigned, so subtracting 9 from a smaller one would wrap round to a huge length.
std::string xmlOf (const juce::MemoryBlock& chunk)
{
    return std::string (static_cast<const char*> (chunk.getData()) + 8, chunk.getSize() - 9);
}

// A processor moved away from every default, so a refused chunk that changed anything shows.
std::unique_ptr<OPX7Processor> nonDefaultProcessor()
{
    auto processor = makeProcessor();
    // Against the defaults in defaultXml, Gain goes from 0.25 to 0.7, PeakRedc from 0 to 0.3, Mode
    // from 0 to 1, and VULevel and Power from 1 to 0. Gain also differs from the 0.5 that the
    // chunks of the refusal tests carry, so an applied chunk can be told from a refused one.
    parameter (*processor, "Gain").setValueNotifyingHost (0.7f);
    parameter (*processor, "PeakRedc").setValueNotifyingHost (0.3f);
    parameter (*processor, "Mode").setValueNotifyingHost (1.0f);
    parameter (*processor, "VULevel").setValueNotifyingHost (0.0f);
    parameter (*processor, "Power").setValueNotifyingHost (0.0f);
    return processor;
}
} // namespace

// Compares with literal text, so a change in element order, number format or spacing fails here
// even if such a chunk would still restore.
TEST (State, DefaultChunkIsByteExact)
{
    auto processor = makeProcessor();
    const auto chunk = stateOf (*processor);
    const std::string xml = defaultXml;

    // Stops the test on a mismatch, because the checks below read fixed offsets and would run
    // outside a chunk that is too short.
    ASSERT_EQ (chunk.getSize(), xml.size() + 9);
    const auto* bytes = static_cast<const unsigned char*> (chunk.getData());
    EXPECT_EQ (std::string (reinterpret_cast<const char*> (bytes), 4), "VC2!");
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) (chunk.getSize() - 9));
    EXPECT_EQ (bytes[chunk.getSize() - 1], 0);
    EXPECT_EQ (xmlOf (chunk), xml);
}

TEST (State, RoundTripRestoresValuesAndTheEngineHearsThemNextBlock)
{
    auto processor = makeProcessor();
    auto& engine = installRecordingDsp (*processor);
    processor->prepareToPlay (44100.0, 64);
    processSilence (*processor);

    auto& gain = parameter (*processor, "Gain");
    gain.setValueNotifyingHost (0.6f);
    parameter (*processor, "Mode").setValueNotifyingHost (1.0f);
    const auto saved = stateOf (*processor);

    gain.setValueNotifyingHost (0.1f);
    // This block hands 0.1 to the engine, so that going back to 0.6 is a change it has to be told
    // about. The record is then emptied, to hold nothing but what follows the restore.
    processSilence (*processor);
    engine.changes.clear();

    restore (*processor, saved);
    EXPECT_FLOAT_EQ (gain.getValue(), 0.6f);
    EXPECT_TRUE (engine.changes.empty()) << "a restore reaches the engine only through the next block";
    EXPECT_FALSE (processor->forceParameterUpdate.load());

    processSilence (*processor);
    // Index 1 is the Gain. Mode does not appear: it was saved as 1 and not moved since, so the
    // engine already has the restored value.
    const std::vector<RecordingDsp::Change> expected = { { 1, 0.6f } };
    EXPECT_EQ (engine.changes, expected);

    // Another instance restores the same values and saves the same bytes.
    auto other = makeProcessor();
    restore (*other, saved);
    EXPECT_EQ (stateOf (*other), saved);
}

TEST (State, AValueSetWithoutTellingListenersIsSavedAndRestoredExactly)
{
    // The parameter tree keeps its own copy of each value, which follows the parameter only
    // once its listeners are told; setValue() alone tells nobody.
    struct Case
    {
        const char* id;
        float normalised;
        // The number expected in the saved text, in the parameter's own range rather than 0 to 1.
        float savedRaw;
    };

    // Power is given a value between its steps: 0.186068 has to be saved as the 0.0 it snaps to,
    // not as the number passed in.
    const Case cases[] = {
        { "Gain", 0.6f, 0.6f },
        { "Power", 0.186068f, 0.0f },
        { "Mode", 1.0f, 1.0f },
        { "VULevel", 0.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        auto processor = makeProcessor();
        const auto defaults = stateOf (*processor);
        auto& moved = parameter (*processor, c.id);
        const auto before = moved.getValue();
        // From here the parameter and the tree's copy disagree, which is the state both the save
        // and the restore below have to cope with.
        moved.setValue (c.normalised);

        const auto saved = xmlOf (stateOf (*processor));
        // The expected text is made from the float widened to double, since 0.6f is not exactly
        // 0.6 and its rounding has to show alike in both texts.
        const auto element = juce::String ("<PARAM id=\"") + c.id + "\" value=\"" + juce::var ((double) c.savedRaw).toString() + "\"/>";
        EXPECT_NE (saved.find (element.toStdString()), std::string::npos) << c.id << ": " << saved;

        // The restored value is the one the tree's copy still holds.
        restore (*processor, defaults);
        // A restore that looked for differences only in the tree's copy would find none here and
        // leave the parameter where setValue() had put it.
        EXPECT_EQ (moved.getValue(), before) << c.id;
        EXPECT_EQ (stateOf (*processor), defaults) << c.id;
    }
}

// A chunk from before a control existed: the control comes back as a fresh instance has it,
// whatever it showed before the restore.
TEST (State, MissingElementsTakeTheirDefaultsAndFollowAtTheEnd)
{
    auto processor = makeProcessor();
    parameter (*processor, "Mode").setValueNotifyingHost (1.0f);
    parameter (*processor, "Power").setValueNotifyingHost (0.0f);
    parameter (*processor, "PeakRedc").setValueNotifyingHost (0.7f);

    // The two elements come in another order than a default save has, and VULevel is written "2".
    // The save below keeps the order but writes the number afresh, as "2.0".
    restore (*processor, chunkOf ("<OK><PARAM id=\"VULevel\" value=\"2\"/><PARAM id=\"Gain\" value=\"0.5\"/></OK>"));

    for (auto* p : processor->getParameters())
    {
        if (p->getName (64) != "VULevel" && p->getName (64) != "Gain")
        {
            // Mode, Power and PeakRedc were moved above, so a restore that merely left unnamed
            // parameters alone would fail here.
            EXPECT_EQ (p->getValue(), p->getDefaultValue()) << p->getName (64);
        }
    }

    // parameterValues holds values in the parameter's own range: VULevel reads 2 here, the top of
    // its range, where getValue() would give 1.
    EXPECT_FLOAT_EQ (processor->parameterValues[4]->load(), 2.0f);
    EXPECT_FLOAT_EQ (processor->parameterValues[1]->load(), 0.5f);

    // The elements from the chunk stay in front. Those added for the missing parameters follow in
    // the order a default save has them.
    EXPECT_EQ (xmlOf (stateOf (*processor)),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <OK>"
               "<PARAM id=\"VULevel\" value=\"2.0\"/>"
               "<PARAM id=\"Gain\" value=\"0.5\"/>"
               "<PARAM id=\"Gain Reduction\" value=\"0.0\"/>"
               "<PARAM id=\"Mode\" value=\"0.0\"/>"
               "<PARAM id=\"PeakRedc\" value=\"0.0\"/>"
               "<PARAM id=\"Power\" value=\"1.0\"/>"
               "</OK>");
}

TEST (State, RootInOtherCaseAndForeignContentSurviveTheNextSave)
{
    auto processor = makeProcessor();
    // Foreign values kept as written, even those that read as no number or as a NaN.
    restore (*processor, chunkOf ("<ok extra=\"1\"><PARAM id=\"Gain\" value=\"0.75\" note=\"x&amp;y\"/>"
                                  "<PARAM id=\"Unknown\" value=\"3\"/><PARAM id=\"Odd\" value=\"nan05\"/><Other/></ok>"));

    EXPECT_FLOAT_EQ (parameter (*processor, "Gain").getValue(), 0.75f);
    const auto xml = xmlOf (stateOf (*processor));
    // rfind from position 0 can match only at the very start, so this checks a prefix and leaves
    // open what follows Gain Reduction. The root keeps its lower-case name and its attribute, and
    // the added elements come after the foreign ones.
    EXPECT_EQ (xml.rfind ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <ok extra=\"1\">"
                          "<PARAM id=\"Gain\" value=\"0.75\" note=\"x&amp;y\"/>"
                          "<PARAM id=\"Unknown\" value=\"3\"/><PARAM id=\"Odd\" value=\"nan05\"/><Other/>"
                          "<PARAM id=\"Gain Reduction\" value=\"0.0\"/>",
                          0),
               0u)
        << xml;
}

TEST (State, ValuesAreReadLikeTheFrameworkReadsThem)
{
    struct Case
    {
        const char* id;
        const char* value;
        float expectedRaw;
    };

    // A number is limited to the parameter's range and then snapped to its steps: "7" for Gain
    // gives 1, "9" for VULevel gives 2, and "0.4" for Mode gives 0. Text that holds no number
    // counts as 0, and so do the nan spellings, with or without a sign or trailing digits. Numbers
    // too large for a double, such as "1e400", end at the limit on their side.
    const Case cases[] = {
        { "Gain", "abc", 0.0f },
        { "Gain", "7", 1.0f },
        { "Gain", "-3", 0.0f },
        { "VULevel", "9", 2.0f },
        { "Mode", "0.4", 0.0f },
        { "PeakRedc", "1e400", 1.0f },
        { "PeakRedc", "-1e400", 0.0f },
        { "Gain", "1e38", 1.0f },
        { "Gain", "nan", 0.0f },
        { "PeakRedc", "-NaN", 0.0f },
        { "VULevel", "nan050000190734863", 0.0f },
    };

    for (const auto& c : cases)
    {
        // Starting away from the defaults shows that a 0 was really read: PeakRedc stands at 0.3
        // here, while in a fresh instance it would be 0 already.
        auto processor = nonDefaultProcessor();
        const auto text = juce::String ("<OK><PARAM id=\"") + c.id + "\" value=\"" + c.value + "\"/></OK>";
        restore (*processor, chunkOf (text.toStdString()));
        EXPECT_FLOAT_EQ (processor->parameters.getRawParameterValue (c.id)->load(), c.expectedRaw) << c.id << "=" << c.value;

        // The next save holds the value taken, not the text given, and restores to itself.
        const auto saved = stateOf (*processor);
        const auto taken = juce::String ("<PARAM id=\"") + c.id + "\" value=\"" + juce::var ((double) c.expectedRaw).toString() + "\"/>";
        EXPECT_NE (xmlOf (saved).find (taken.toStdString()), std::string::npos) << c.id << "=" << c.value << ": " << xmlOf (saved);
        auto other = makeProcessor();
        // Restoring into a second, fresh instance shows that the saved text alone carries the
        // state, with nothing left over from the first processor helping.
        restore (*other, saved);
        EXPECT_EQ (stateOf (*other), saved) << c.id << "=" << c.value;
    }

    // A parameter named twice takes its last value, and both of its elements say so.
    auto processor = makeProcessor();
    restore (*processor, chunkOf ("<OK><PARAM id=\"Gain\" value=\"0.2\"/><PARAM id=\"Gain\" value=\"0.6\"/></OK>"));
    EXPECT_FLOAT_EQ (parameter (*processor, "Gain").getValue(), 0.6f);
    const auto gain = "<PARAM id=\"Gain\" value=\"" + juce::var ((double) 0.6f).toString() + "\"/>";
    const auto expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <OK>" + gain + gain;
    EXPECT_EQ (xmlOf (stateOf (*processor)).rfind (expected.toStdString(), 0), 0u) << xmlOf (stateOf (*processor));
}

TEST (ThreadedState, RestoresNeverTouchTheLiveTreeOutsideItsLock)
{
    // A restoring thread (an LV2 host restores on its own thread) against the message
    // thread's flushes of parameter values into the live tree: the framework's timer and
    // every save. ThreadSanitizer reports any access to the live tree outside its lock.
    auto processor = makeProcessor();
    // The chunks pull Gain and Mode in opposite directions, so taking them in turn keeps giving
    // the restores something to change. Each also leaves parameters out, which then take their
    // defaults, and holds one value that needs treatment: "abc" reads as 0, and 5 is limited to 1.
    const auto low = chunkOf ("<OK><PARAM id=\"Gain\" value=\"0.1\"/><PARAM id=\"Mode\" value=\"0\"/><PARAM id=\"VULevel\" value=\"abc\"/></OK>");
    const auto high = chunkOf ("<OK><PARAM id=\"Gain\" value=\"0.9\"/><PARAM id=\"Mode\" value=\"1\"/><PARAM id=\"PeakRedc\" value=\"5\"/></OK>");
    std::atomic<bool> running{ true };
    std::atomic<long> restores{ 0 };

    std::thread restoring ([&]
                           {
        while (running.load())
        {
            // Only this thread changes the counter, so its parity cannot shift between the read
            // and the increment, and low and high follow each other strictly.
            const auto& chunk = restores.load() % 2 == 0 ? low : high;
            processor->setStateInformation (chunk.getData(), (int) chunk.getSize());
            ++restores;
        } });

    // The fixed seed repeats the values written from run to run; how the two threads interleave
    // still varies.
    juce::Random random (5);
    long writes = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (300);

    // Runs for at least 300 ms and until 200 restores are done, so a slow or instrumented build
    // gets its overlap too. Without the second condition the thread might hardly have started when
    // the time is up.
    while (std::chrono::steady_clock::now() < until || restores.load() < 200)
    {
        for (const auto* id : { "Gain", "PeakRedc", "Mode", "VULevel", "Power" })
            parameter (*processor, id).setValueNotifyingHost (random.nextFloat());

        writes += 5;
        stateOf (*processor);
        // The test itself occupies the message thread, so queued messages and the framework's
        // timer get their turn only when it lets them.
        dispatchPendingMessages();
    }

    // The thread holds the processor and both chunks by reference, so it must be joined before
    // they go out of scope, and before the checks below, which count on nothing else restoring.
    running.store (false);
    restoring.join();

    // Quiet again: what a restore leaves is saved and restored elsewhere byte for byte.
    restore (*processor, high);
    const auto saved = stateOf (*processor);
    auto other = makeProcessor();
    restore (*other, saved);
    EXPECT_EQ (stateOf (*other), saved);
    EXPECT_FLOAT_EQ (parameter (*processor, "Gain").getValue(), 0.9f);
    std::cout << "restore race: " << restores.load() << " restores against " << writes << " parameter writes and saves\n";
}

TEST (State, UnacceptableChunksChangeNothing)
{
    const std::string valid = "<OK><PARAM id=\"Gain\" value=\"0.5\"/></OK>";

    struct Case
    {
        const char* what;
        juce::MemoryBlock chunk;
        // Whether restoreState must return true and bring Gain to 0.5. If not, the saved state
        // must stay the same byte for byte.
        bool applied;
    };

    // A header that announces one byte of text, with nothing behind it: one byte less than even an
    // empty text with its closing zero takes up.
    juce::MemoryBlock eightBytes ("VC2!\x01\x00\x00\x00", 8);
    auto zeroInside = chunkOf (valid);
    // Offset 8 passes the header, so this overwrites character 10 of the text, the space after
    // "<OK><PARAM". What stands before the zero is no complete XML.
    static_cast<char*> (zeroInside.getData())[8 + 10] = 0;

    // A length of 12 leaves "<OK><PARAM i", whereas one beyond the data is cut back to it and does
    // no harm. The element limit counts the root and the Gain element too: 2 + 78 makes 80 and
    // passes, 2 + 79 makes 81 and is refused. The text starting with zero is built with an
    // explicit size of 6, as it would otherwise end at once. Many refused chunks hold a valid Gain
    // ahead of the offending part, so applying values before the whole text is judged would show.
    const Case cases[] = {
        { "empty", juce::MemoryBlock(), false },
        { "8 bytes", eightBytes, false },
        { "wrong magic", chunkOf (valid, lengthOfText, "VC3!"), false },
        { "zero length", chunkOf (valid, 0), false },
        { "negative length", chunkOf (valid, -5), false },
        { "length beyond the data is limited to it", chunkOf (valid, 100000), true },
        { "length cutting the XML", chunkOf (valid, 12), false },
        { "no zero byte", chunkOf (valid, lengthOfText, "VC2!", false), true },
        { "zero byte inside the XML", zeroInside, false },
        { "text starting with zero", chunkOf (std::string ("\0<OK/>", 6)), false },
        { "not XML", chunkOf ("this is not xml"), false },
        { "unterminated XML", chunkOf ("<OK><PARAM id=\"Gain\" value=\"0.5\"/>"), false },
        { "wrong root", chunkOf ("<STATE><PARAM id=\"Gain\" value=\"0.5\"/></STATE>"), false },
        { "bad UTF-8 after an empty root keeps every value", chunkOf ("<OK/>\xf0"), false },
        { "lead byte ending a quoted value", chunkOf ("<OK><PARAM id=\"Gain\" value=\"0.5\xfc"), false },
        { "lead byte inside foreign content", chunkOf ("<OK><PARAM id=\"Gain\" value=\"0.5\"/><X a=\"\xf8\"/></OK>"), false },
        { "continuation byte alone", chunkOf ("<OK><PARAM id=\"Gain\" value=\"0.5\"/>\x80</OK>"), false },
        { "a comment", chunkOf ("<OK><!-- x --><PARAM id=\"Gain\" value=\"0.5\"/></OK>"), false },
        { "a CDATA section", chunkOf ("<OK><![CDATA[x]]><PARAM id=\"Gain\" value=\"0.5\"/></OK>"), false },
        { "a document type", chunkOf ("<!DOCTYPE OK [<!ENTITY e \"<a>&e;</a>\">]><OK>&e;<PARAM id=\"Gain\" value=\"0.5\"/></OK>"), false },
        { "80 elements opened", chunkOf ("<OK><PARAM id=\"Gain\" value=\"0.5\"/>" + juce::String::repeatedString ("<X/>", 78).toStdString() + "</OK>"), true },
        { "81 elements opened", chunkOf ("<OK><PARAM id=\"Gain\" value=\"0.5\"/>" + juce::String::repeatedString ("<X/>", 79).toStdString() + "</OK>"), false },
        { "a malformed attribute ahead of deep nesting", chunkOf ("<OK><PARAM id=\"Gain\" value=\"0.5\"/><a b\"" + juce::String::repeatedString ("<x>", 5000).toStdString() + "\"></a></OK>"), false },
        { "overlong form in a tag name", chunkOf ("<OK><PARAM id=\"Gain\" value=\"0.5\"/><PAR\xc0\xb2 id=\"VULevel\"/></OK>"), false },
        { "overlong form in a value", chunkOf ("<OK><PARAM id=\"Gain\" value=\"0.5\" note=\"\xe0\x80\xaf\"/></OK>"), false },
        { "surrogate in a value", chunkOf ("<OK><PARAM id=\"Gain\" value=\"0.5\" note=\"\xed\xa0\x80\"/></OK>"), false },
        { "beyond U+10FFFF", chunkOf ("<OK><PARAM id=\"Gain\" value=\"0.5\" note=\"\xf4\x90\x80\x80\"/></OK>"), false },
        { "every length of real UTF-8", chunkOf ("<OK><PARAM id=\"Gain\" value=\"0.5\" note=\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5\"/></OK>"), true },
        { "instruction before text inside the root", chunkOf ("<OK><PARAM id=\"Gain\" value=\"0.5\"/><?x?>a</OK>"), false },
        { "second declaration inside the root", chunkOf ("<?xml version=\"1.0\"?><OK><PARAM id=\"Gain\" value=\"0.5\"/><?xml version=\"1.0\"?>e</OK>"), false },
        { "attribute given twice", chunkOf ("<OK><PARAM id=\"Gain\" value=\"0.5\" value=\"0.9\"/></OK>"), false },
        { "attribute given twice deeper down", chunkOf ("<OK><PARAM id=\"Gain\" value=\"0.5\"/><X><Y a=\"1\" b=\"2\" a=\"3\"/></X></OK>"), false },
        { "valid", chunkOf (valid), true },
    };

    for (const auto& c : cases)
    {
        auto processor = nonDefaultProcessor();
        const auto before = stateOf (*processor);
        // Calls restoreState directly because it returns its verdict; setStateInformation returns
        // nothing.
        EXPECT_EQ (processor->restoreState (c.chunk.getData(), (int) c.chunk.getSize()), c.applied) << c.what;
        const auto after = stateOf (*processor);

        // A refusal is judged by the whole saved chunk, not by Gain alone, since a half-applied
        // restore could spare Gain and still move another value.
        if (c.applied)
            EXPECT_FLOAT_EQ (parameter (*processor, "Gain").getValue(), 0.5f) << c.what;
        else
            EXPECT_EQ (after, before) << c.what;
    }

    auto processor = nonDefaultProcessor();
    const auto before = stateOf (*processor);
    // The size claims 100 bytes that do not exist, so the null pointer by itself has to lead to a
    // refusal.
    processor->setStateInformation (nullptr, 100);
    EXPECT_EQ (stateOf (*processor), before);
}

TEST (State, NonFiniteValuesAreLimitedOrReadAsZero)
{
    // An infinity lies beyond one end of the range and stops at that end, 1 or 0. A NaN compares
    // with neither end, so limiting could not catch it; it counts as 0.
    const std::pair<const char*, float> cases[] = {
        { "nan", 0.0f },
        { "NaN", 0.0f },
        { "-nan", 0.0f },
        { "inf", 1.0f },
        { "-inf", 0.0f },
        { "Infinity", 1.0f },
    };

    for (const auto& [value, expected] : cases)
    {
        auto processor = nonDefaultProcessor();
        const auto text = juce::String ("<OK><PARAM id=\"Gain\" value=\"") + value + "\"/><PARAM id=\"PeakRedc\" value=\"0.6\"/></OK>";
        restore (*processor, chunkOf (text.toStdString()));

        EXPECT_FLOAT_EQ (processor->parameters.getRawParameterValue ("Gain")->load(), expected) << value;
        EXPECT_FLOAT_EQ (processor->parameters.getRawParameterValue ("PeakRedc")->load(), 0.6f) << value << ": the rest of the chunk applies";

        for (auto* p : processor->getParameters())
            EXPECT_TRUE (std::isfinite (p->getValue())) << value;

        // No element, attribute or parameter name in the saved text contains "nan" or "inf", so a
        // hit could come only from a value.
        EXPECT_EQ (xmlOf (stateOf (*processor)).find ("nan"), std::string::npos) << value;
        EXPECT_EQ (xmlOf (stateOf (*processor)).find ("inf"), std::string::npos) << value;
    }
}

TEST (State, DeeplyNestedOrHugeChunksAreSurvived)
{
    // Gain follows the nested part, so it is applied only if the reader gets down through all the
    // levels and back out again.
    const auto nested = [] (int depth)
    {
        std::string text = "<OK>";
        for (int i = 0; i < depth; ++i)
            text += "<a>";
        for (int i = 0; i < depth; ++i)
            text += "</a>";
        return text + "<PARAM id=\"Gain\" value=\"0.5\"/></OK>";
    };

    // Grows to just over 6,291,456 bytes. Each pass repeats Gain and adds an element that belongs
    // to no parameter, so both the repeated and the foreign kind pile up.
    std::string manyParams = "<OK>";
    while (manyParams.size() < (size_t) (6 << 20))
        manyParams += "<PARAM id=\"Gain\" value=\"0.5\"/><PARAM id=\"Other\" value=\"12\"/>";
    manyParams += "</OK>";

    const std::string hugeAttribute = "<OK><PARAM id=\"Gain\" value=\"0.5\" note=\"" + std::string ((size_t) (4 << 20), 'x') + "\"/></OK>";

    {
        auto processor = nonDefaultProcessor();
        restore (*processor, chunkOf (nested (20)));
        EXPECT_FLOAT_EQ (parameter (*processor, "Gain").getValue(), 0.5f) << "foreign content nested 20 deep is kept";
        // The first chunk left Gain at 0.5, which the second one carries as well. Moving it to 0.7
        // in between lets a wrongly applied second chunk show.
        parameter (*processor, "Gain").setValueNotifyingHost (0.7f);
        restore (*processor, chunkOf (nested (200000)));
        EXPECT_FLOAT_EQ (parameter (*processor, "Gain").getValue(), 0.7f) << "nested beyond reason: refused";
    }

    struct Case
    {
        const char* what;
        std::string xml;
    };

    // These cases do not say whether a chunk is taken or refused; they ask for finite values and a
    // save that restores to itself. In the unclosed one each tag has "/>" inside a quoted value,
    // which a scan that ignored quotes would take for the end of an empty element.
    const Case cases[] = {
        { "nested 200000 deep", nested (200000) },
        { "unclosed nesting 200000 deep", "<OK>" + juce::String::repeatedString ("<a x=\"/>\">", 200000).toStdString() },
        { "6 MB of parameters", manyParams },
        { "a 4 MB attribute", hugeAttribute },
    };

    for (const auto& c : cases)
    {
        auto processor = nonDefaultProcessor();
        restore (*processor, chunkOf (c.xml));

        for (auto* p : processor->getParameters())
            EXPECT_TRUE (std::isfinite (p->getValue())) << c.what;

        // Whatever was taken, the processor still saves a chunk it restores unchanged.
        const auto saved = stateOf (*processor);
        auto other = makeProcessor();
        restore (*other, saved);
        EXPECT_EQ (stateOf (*other), saved) << c.what;
    }
}

TEST (State, RandomBytesNeverCrashOrChangeAnything)
{
    // One processor takes all 300 chunks without being renewed, so a lasting change made by any of
    // them is still there at the comparison after the loop.
    auto processor = nonDefaultProcessor();
    const auto before = stateOf (*processor);

    for (std::uint64_t seed = 1; seed <= 300; ++seed)
    {
        // Between 1 and 600 bytes, never empty: seed 1 gives 1 + 37 = 38, seed 17 gives 1 + 629 %
        // 600 = 30.
        const auto noise = seededNoise (1 + (size_t) (seed * 37 % 600), seed);
        juce::MemoryBlock chunk (noise.size());
        auto* bytes = static_cast<unsigned char*> (chunk.getData());

        // Maps a sample between -1 and 1 to a byte: -1 gives 0, 0 gives 127 and 1 gives 255.
        for (size_t i = 0; i < noise.size(); ++i)
            bytes[i] = (unsigned char) (int) ((noise[i] + 1.0) * 127.5);

        // Half of them carry a valid header, so the parser sees the noise too.
        if (seed % 2 == 0 && chunk.getSize() > 8)
        {
            std::memcpy (bytes, "VC2!", 4);
            // Clears the top byte of the length field, which keeps the length from being negative.
            // The three bytes below stay random, so it lies between 0 and 16,777,215 and mostly
            // goes beyond the data, to be cut back to it.
            bytes[7] = 0;
        }

        restore (*processor, chunk);
    }

    EXPECT_EQ (stateOf (*processor), before);
}

TEST (State, TheCurrentProgramIsNeitherSavedNorRestored)
{
    auto processor = makeProcessor();
    processSilence (*processor);
    processor->setCurrentProgram (7);
    const auto saved = stateOf (*processor);

    processor->setCurrentProgram (2);
    restore (*processor, saved);
    EXPECT_EQ (processor->getCurrentProgram(), 2);
    // Program 7 returns as parameter values but not as a selection: number 2 stays current while
    // Gain has the value of 7.
    EXPECT_FLOAT_EQ (parameter (*processor, "Gain").getValue(), OPX7Programs::factory[7].values[OPX7Parameters::gain]);
}

namespace
{
// Saved with B shown (Gain 12.5, Peak Reduction 62.5, Limit) and A kept aside (Gain 75, Peak
// Reduction 25, Compress, power off): A as the parameters, which a reader from before the
// comparison loads, and B after them. Pinned, as projects keep it.
const char* const comparisonXml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <OK>"
                                  "<PARAM id=\"Gain\" value=\"0.75\"/>"
                                  "<PARAM id=\"Gain Reduction\" value=\"0.0\"/>"
                                  "<PARAM id=\"Mode\" value=\"0.0\"/>"
                                  "<PARAM id=\"PeakRedc\" value=\"0.25\"/>"
                                  "<PARAM id=\"Power\" value=\"0.0\"/>"
                                  "<PARAM id=\"VULevel\" value=\"1.0\"/>"
                                  "<COMPARISON shown=\"B\">"
                                  "<PARAM id=\"Power\" value=\"1.0\"/>"
                                  "<PARAM id=\"Gain\" value=\"0.125\"/>"
                                  "<PARAM id=\"PeakRedc\" value=\"0.625\"/>"
                                  "<PARAM id=\"Mode\" value=\"1.0\"/>"
                                  "<PARAM id=\"VULevel\" value=\"1.0\"/>"
                                  "</COMPARISON></OK>";
} // namespace

TEST (StateComparison, BothSettingsAreSavedWithAWhereEarlierReadersReadIt)
{
    // Saved while B is shown: A as the parameters, as always, and B after them.
    auto saved = makeProcessor();
    // Quarters and eighths are exact as floats, so the pinned text shows no rounding and the
    // checks below can ask for equality.
    parameter (*saved, "Gain").setValueNotifyingHost (0.75f);
    parameter (*saved, "PeakRedc").setValueNotifyingHost (0.25f);
    parameter (*saved, "Power").setValueNotifyingHost (0.0f);
    saved->switchSetting();
    // From here the writes land in B. Power is set back to 1 further down because A has it at 0.
    parameter (*saved, "Gain").setValueNotifyingHost (0.125f);
    parameter (*saved, "PeakRedc").setValueNotifyingHost (0.625f);
    parameter (*saved, "Mode").setValueNotifyingHost (1.0f);
    parameter (*saved, "Power").setValueNotifyingHost (1.0f);
    // A stands in front although B is shown. The COMPARISON element lists B in an order of its
    // own, Power first, and leaves out Gain Reduction.
    EXPECT_EQ (xmlOf (stateOf (*saved)), comparisonXml);

    // Restored: B shown, A a switch away; saved again once, afresh.
    auto restored = makeProcessor();
    restore (*restored, chunkOf (comparisonXml));
    EXPECT_EQ (restored->getShownSetting(), BaseProcessor::settingB);
    EXPECT_EQ (parameter (*restored, "Gain").getValue(), 0.125f);
    restored->switchSetting();
    EXPECT_EQ (parameter (*restored, "Gain").getValue(), 0.75f);
    EXPECT_EQ (parameter (*restored, "PeakRedc").getValue(), 0.25f);
    EXPECT_EQ (parameter (*restored, "Power").getValue(), 0.0f);
    EXPECT_EQ (parameter (*restored, "Mode").getValue(), 0.0f);
    const auto resaved = xmlOf (stateOf (*restored));
    // The first and the last match agree when there is one element, or none, which the next check
    // rules out. The element that came with the restored chunk must be replaced, not joined by a
    // second one.
    EXPECT_EQ (resaved.find ("<COMPARISON"), resaved.rfind ("<COMPARISON")) << resaved;
    // A is shown now, yet the element still holds B. Only the shown attribute follows the switch;
    // which setting goes where does not.
    EXPECT_NE (resaved.find ("<COMPARISON shown=\"A\"><PARAM id=\"Power\" value=\"1.0\"/><PARAM id=\"Gain\" value=\"0.125\"/>"), std::string::npos) << resaved;
    EXPECT_NE (resaved.find ("<PARAM id=\"Gain\" value=\"0.75\"/>"), std::string::npos) << resaved;

    // A chunk from before the comparison: A shown, B equal to it.
    restored->switchSetting();
    // B was brought back into view just before, so the chunk has to make A the shown setting by
    // itself.
    restore (*restored, chunkOf ("<OK><PARAM id=\"Gain\" value=\"0.4\"/></OK>"));
    EXPECT_EQ (restored->getShownSetting(), BaseProcessor::settingA);
    // With A shown, the other setting is B. It must take 0.4 as well instead of keeping the 0.125
    // of the earlier chunk.
    EXPECT_FLOAT_EQ (restored->getOtherSettingValue (OPX7Parameters::gain), 0.4f);
    restored->switchSetting();
    EXPECT_FLOAT_EQ (parameter (*restored, "Gain").getValue(), 0.4f);

    // The earlier reader: the same chunk with an element it does not know in place of the
    // comparison, which it keeps and passes over, reading setting A.
    auto earlier = makeProcessor();
    // Renames the opening and the closing tag alike, so the XML stays well formed. The renamed
    // element still holds a nested Gain of 0.125, which must not be taken for the parameter: Gain
    // has to come out as 0.75.
    auto foreign = juce::String (comparisonXml).replace ("COMPARISON", "Unknown").toStdString();
    restore (*earlier, chunkOf (foreign));
    EXPECT_EQ (parameter (*earlier, "Gain").getValue(), 0.75f);
    EXPECT_EQ (parameter (*earlier, "PeakRedc").getValue(), 0.25f);
    EXPECT_EQ (parameter (*earlier, "Mode").getValue(), 0.0f);
    EXPECT_EQ (parameter (*earlier, "Power").getValue(), 0.0f);
    EXPECT_EQ (earlier->getShownSetting(), BaseProcessor::settingA);
}
