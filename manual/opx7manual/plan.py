"""What the manual measures and at which settings: the test signals' levels and lengths and
the knob settings each figure and table is drawn at."""

RATE = 48000
TONE_HZ = 1000.0

# Settings of the static-curve figures: enough Peak Reduction settings to show how the
# knob moves the curve, in both modes.
CURVE_SETTINGS = [40, 60, 80, 100]
CURVE_MODES = ["compress", "limit"]

# The tone burst: long enough at the quiet level before the burst for the cell to settle,
# and after it for the slow end of the release to show.
BURST_PEAK_REDUCTION = 70
BURST_QUIET_DBFS = -30.0
BURST_LOUD_DBFS = -6.0
BURST_BEFORE_S, BURST_LENGTH_S, BURST_AFTER_S = 2.0, 1.0, 4.0
BURST_BLOCK = 64  # samples per block: the gain-reduction trace's time resolution

# Whether the cell remembers how long the level was high: bursts of these lengths, the same
# levels and setting as the tone burst, and the reduction left above rest this long after
# each. The text says the release does not depend on the length; a model that grew such a
# memory would move the readings apart by more than the tolerance and stop the build.
MEMORY_BURSTS_S = [0.05, 1.0, 5.0]
MEMORY_READINGS_S = [0.1, 0.3, 1.0]
MEMORY_TOLERANCE_DB = 0.05

# The linked stereo sidechain: one tone in both channels, in phase and in opposite phase.
STEREO_PEAK_REDUCTION = 100
STEREO_DBFS = -18.0
STEREO_S = 1.0

# The frequency response: stepped tones at a level the cell ignores at Peak Reduction 0.
RESPONSE_TONES = 30
RESPONSE_LOW_HZ, RESPONSE_HIGH_HZ = 20.0, 20000.0
RESPONSE_DBFS = -30.0
RESPONSE_TONE_S, RESPONSE_GAP_S = 0.5, 0.1
RESPONSE_RATES = [48000, 44100, 96000]

# The Gain knob's calibration: a tone quiet enough that Gain 100 stays under full scale.
GAIN_SETTINGS = [0, 25, 50, 75, 100]
GAIN_TEST_DBFS = -50.0

# The factory programs are voiced for quiet material; they are measured there and 6 dB hotter.
PROGRAM_LEVELS_DBFS = [-24.0, -18.0]
PROGRAM_SEGMENT_S = 4.0
