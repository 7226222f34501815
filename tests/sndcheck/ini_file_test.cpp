// The initialisation file reader: sections, keys, values and the order rules.
#include <sys/stat.h>

#include <cstring>
#include <functional>

#include "sndcheck/device/sx_device.h"
#include "sndcheck/run/ini_file.h"
#include "sndcheck/run/report.h"
#include "sndcheck/run/run_settings.h"
#include "sndcheck/run/test_kinds.h"
#include "test_support.h"

namespace {

// The records of the test list, in order.
std::vector<TestHeader*> tests() {
  // Walks the list from its head through the next links. The vector holds the list's own pointers,
  // so they are good only until runSettings is reset or read anew.
  std::vector<TestHeader*> v;
  for (TestHeader* t = runSettings.tests; t; t = t->next) v.push_back(t);
  return v;
}

// Fetches the single record of a case as type T. The cast is unchecked: T has to match the section
// the case's text opens, which is why some cases also compare the type.
template <typename T>
T* only() {
  auto v = tests();
  // This expectation does not stop the caller. With an empty list the result is null, so callers
  // assert on the pointer before they use it; with several records the first one is returned and
  // the test still fails.
  EXPECT_EQ(v.size(), 1u);
  return v.empty() ? nullptr : static_cast<T*>(v.front());
}

// One initialisation file and what reading it must leave behind. The reader's result lives in the
// global runSettings, so the check needs no argument and looks there.
struct IniCase {
  const char* name;
  std::string text;
  int status;
  // Runs after the reader has returned, also when the status was not the expected one. An ASSERT
  // inside it leaves just this function, not the test around it.
  std::function<void()> check;
  // GoogleTest finds this function by argument-dependent lookup and prints the case's name in its
  // reports, where it would otherwise dump the bytes of the structure.
  friend void PrintTo(const IniCase& c, std::ostream* os) { *os << c.name; }
};

// Each text is written to test.ini and read by a fresh test. Status 0 means the file was accepted,
// 4 that it has no [General] section, 5 that a value or a combination was refused.
const std::vector<IniCase> kCases = {
    {"OnlyGeneralRunsNothingWithDefaults", "[General]\n", 0,
     [] {
       // A file without a test section is no error: the status is 0 and the list is empty. The
       // fields below show the values that apply where no key is given.
       EXPECT_TRUE(tests().empty());
       EXPECT_EQ(runSettings.silent, 0);
       EXPECT_EQ(runSettings.errOnNoAudio, 1);
       EXPECT_EQ(runSettings.exitOnFailure, 1);
       EXPECT_STREQ(runSettings.resultsFile, "AudioOut.log");
       EXPECT_STREQ(runSettings.errorFile, "AudioErr.log");
       EXPECT_STREQ(runSettings.configFile, "AudioCfg.cfg");
       EXPECT_STREQ(runSettings.countFile, "AudioCnt.log");
     }},
    {"GeneralKeysInAnyOrder",
     "[General]\nCOUNT_FILE = loops.txt\nEXIT_ON_FAILURE=0\nSILENT=1\nERR_ON_NO_AUDIO=0\nCONFIG_CARDS=1\n"
     "COUNT_LOOPS=2\nCONFIG_FILE=card.cfg\n",
     0,
     [] {
       // COUNT_FILE stands first in the text and CONFIG_FILE last, so a reader that looked for the
       // keys in one fixed order, moving forward, would miss some of them.
       EXPECT_EQ(runSettings.silent, 1);
       EXPECT_EQ(runSettings.errOnNoAudio, 0);
       EXPECT_EQ(runSettings.exitOnFailure, 0);
       EXPECT_EQ(runSettings.configCards, 1);
       EXPECT_EQ(runSettings.countLoops, 2);
       EXPECT_STREQ(runSettings.configFile, "card.cfg");
       EXPECT_STREQ(runSettings.countFile, "loops.txt");
     }},
    {"CommentBehindValueAndCommentedKeyLine",
     "[General]\n;SILENT=1\nEXIT_ON_FAILURE=0 ; keep going\n; [Digital Functionality Test]\nRUN=1\n", 0,
     [] {
       EXPECT_EQ(runSettings.silent, 0);
       // The value ends before the semicolon: "0 ; keep going" reads as 0. The default is 1, so
       // the 0 can only come from this line.
       EXPECT_EQ(runSettings.exitOnFailure, 0);
       // A semicolon hides a key but not a section header: "; [Digital Functionality Test]" still
       // opens a record, and the RUN=1 on the line after it belongs to that record.
       auto* d = only<DIGITAL_TEST>();
       ASSERT_NE(d, nullptr);
       EXPECT_EQ(d->type, kDigitalTest);
       EXPECT_EQ(d->run, 1);
     }},
    {"PrefixKeyBeforeLongerKeyTakesItsValue",
     "[General]\n[CD Loopback Test]\nRUN=1\nFFT_LEFT_FREQ_MARGIN=30\nFFT_LEFT_FREQ=1000\n", 0,
     [] {
       auto* cd = only<CD_LOOPBACK_TEST>();
       ASSERT_NE(cd, nullptr);
       EXPECT_EQ(cd->type, kCdLoopbackTest);
       // The search for FFT_LEFT_FREQ accepts a line whose key merely starts with that name.
       // FFT_LEFT_FREQ_MARGIN=30 comes first, so the target becomes 30 and the 1000 on the next
       // line is not reached. Writing the shorter key first avoids this.
       EXPECT_FLOAT_EQ(cd->params->left.targetFreq, 30.0f);
       EXPECT_FLOAT_EQ(cd->params->left.freqMargin, 30.0f);
       // No key for the right channel is given, so its target keeps the default of 3000.
       EXPECT_FLOAT_EQ(cd->params->right.targetFreq, 3000.0f);
     }},
    {"NumbersTruncateTowardZero",
     "[General]\n[Audio Loopback Test]\nRUN=1\nFFT_LEFT_LEVEL_TARGET=-3.5\nFFT_RIGHT_LEVEL_TARGET=2.9\n"
     "FFT_LEFT_THDN_TARGET=-3.7\n",
     0,
     [] {
       auto* l = only<LOOPBACK_TEST>();
       ASSERT_NE(l, nullptr);
       // The fraction is dropped, not rounded: -3.5 gives -3 and 2.9 gives 2. Rounding down would
       // turn the -3.7 of the THD+N target into -4 instead of -3. The fields are floats all the
       // same.
       EXPECT_EQ(l->params->left.levelTarget, -3.0f);
       EXPECT_EQ(l->params->right.levelTarget, 2.0f);
       EXPECT_EQ(l->params->left.thdnTarget, -3.0f);
       // No frequency keys in this section: the targets keep their defaults.
       EXPECT_EQ(l->params->left.targetFreq, 1500.0f);
       EXPECT_EQ(l->params->right.targetFreq, 3000.0f);
       EXPECT_EQ(l->params->sampleRate, 48000u);
     }},
    {"KeyOfNextSectionNotSeen", "[General]\n[MIDI Loopback Test]\n[Joystick Test]\nRUN=1\nEXTERNAL=1\n", 0,
     [] {
       // The MIDI section has no RUN of its own and leaves no record. If its search ran on past
       // the next header it would find the joystick's RUN=1, and the list would hold two records.
       auto* j = only<JOYSTICK_TEST>();
       ASSERT_NE(j, nullptr);
       EXPECT_EQ(j->type, kJoystickTest);
     }},
    {"JoystickWithoutKeysRunsAtRate1Adapter1", "[General]\n[Joystick Test]\n", 0,
     [] {
       // The joystick test runs when RUN is missing, unlike the MIDI test, which needs RUN=1. Its
       // rate and adapter type both default to 1.
       auto* j = only<JOYSTICK_TEST>();
       ASSERT_NE(j, nullptr);
       EXPECT_EQ(j->run, 1);
       EXPECT_EQ(j->joystickRate, 1);
       EXPECT_EQ(j->adapterType, 1);
     }},
    {"LowerCaseInputIsKeptAsWord", "[General]\n[Audio Loopback Test]\nRUN=1\nINPUT=line_in\nINPUT_VOLUME=7\n", 0,
     [] {
       auto* l = only<LOOPBACK_TEST>();
       ASSERT_NE(l, nullptr);
       EXPECT_STREQ(l->input, "line_in");
       EXPECT_EQ(l->inputVolume, 7);
       // The word is stored as written and compared with its case, so "line_in" is not LINE_IN (4)
       // but gets 15, the code of an unknown name.
       EXPECT_EQ(inputSourceCode(l->input), 15);
     }},
    {"HeaderAsLastLineWithoutLineEnd", "[General]\n[Joystick Test]", 0, [] { EXPECT_EQ(tests().size(), 1u); }},
    {"SectionTwiceRunsTwiceInFileOrder",
     "[General]\n[MIDI Loopback Test]\nRUN=1\n[Digital Functionality Test]\nRUN=1\n[MIDI Loopback Test]\nRUN=1\n"
     "EXTERNAL=1\n",
     0,
     [] {
       auto v = tests();
       // Has to be fatal: the lines below index the vector, which would be undefined behaviour on
       // a shorter list.
       ASSERT_EQ(v.size(), 3u);
       EXPECT_EQ(v[0]->type, kMidiTest);
       // EXTERNAL=1 stands in the second MIDI section, so the first one must still read 0: two
       // sections with the same header do not share their keys.
       EXPECT_EQ(static_cast<MIDI_TEST*>(v[0])->external, 0);
       EXPECT_EQ(v[1]->type, kDigitalTest);
       EXPECT_EQ(static_cast<MIDI_TEST*>(v[2])->external, 1);
     }},
    {"RunZeroDiscardsTheRecord", "[General]\n[Joystick Test]\nRUN=0\n[Digital Functionality Test]\n", 0,
     [] { EXPECT_TRUE(tests().empty()); }},
    {"HexIntegerReadsAsZeroAndValueTokenStopsAtSpace",
     "[General]\n[Joystick Test]\nJOYSTICK_RATE=0x3\nADAPTER_TYPE = 2 1\n", 0,
     [] {
       auto* j = only<JOYSTICK_TEST>();
       ASSERT_NE(j, nullptr);
       // The number ends at the x, so "0x3" gives 0. That lies within the allowed 0..3 and
       // replaces the default of 1, so the line is taken and not skipped.
       EXPECT_EQ(j->joystickRate, 0);
       // The value "2 1" ends at its space; the 1 is dropped without a refusal.
       EXPECT_EQ(j->adapterType, 2);
     }},
    {"TabBeforeValueBelongsToWordButNotNumber",
     "[General]\n[Audible Test]\nRUN=1\nOUTPUT=\tLINE_OUT\nOUTPUT_VOLUME=\t12\n", 0,
     [] {
       auto* a = only<AUDIBLE_TEST>();
       ASSERT_NE(a, nullptr);
       // A word begins directly behind the blanks the reader skips, and a tab is not one of them,
       // so it becomes part of the name. The number reader passes over the same tab and gets 12.
       EXPECT_STREQ(a->output, "\tLINE_OUT");
       EXPECT_EQ(a->outputVolume, 12);
     }},
    {"KeyWithoutValueKeepsDefault", "[General]\nEXIT_ON_FAILURE=\n[Joystick Test]\nJOYSTICK_RATE= ; none\n", 0,
     [] {
       // An empty value does not count as 0: the key is treated as absent and the default of 1
       // stays. The same holds for a value that is only a comment, as in "JOYSTICK_RATE= ; none"
       // below.
       EXPECT_EQ(runSettings.exitOnFailure, 1);
       auto* j = only<JOYSTICK_TEST>();
       ASSERT_NE(j, nullptr);
       EXPECT_EQ(j->joystickRate, 1);
     }},
    {"LongestWordsFillTheirFields",
     "[General]\nERROR_FILE=" + std::string(88, 'e') + "\n[Audio Loopback Test]\nRUN=1\nINPUT=" +
         std::string(31, 'i') + "\nOUTPUT=" + std::string(31, 'o') + "\r\n",
     0,
     [] {
       // 99 characters of the line are read: the key and '=' leave 88 for the value.
       EXPECT_EQ(std::string(runSettings.errorFile), std::string(88, 'e'));
       auto* l = only<LOOPBACK_TEST>();
       ASSERT_NE(l, nullptr);
       // 31 characters are the most an INPUT or OUTPUT word may have; a word of 32 is refused, as
       // the message cases show. The carriage return behind the output word is not counted or
       // stored.
       EXPECT_EQ(std::string(l->input), std::string(31, 'i'));
       EXPECT_EQ(std::string(l->output), std::string(31, 'o'));
     }},
    {"DosLineEndsEndTheValue", "[General]\r\nRESULTS_FILE=out.log\r\n[Audible Test]\r\nOUTPUT=MONO_OUT\r\nRUN=1\r\n", 0,
     [] {
       // An exact comparison on purpose: a carriage return left at the end of the name would be
       // invisible in most output but would name a different file.
       EXPECT_STREQ(runSettings.resultsFile, "out.log");
       auto* a = only<AUDIBLE_TEST>();
       ASSERT_NE(a, nullptr);
       EXPECT_STREQ(a->output, "MONO_OUT");
     }},
    // A line ends at its first NUL byte: a key or a '[' behind it is not read.
    {"ALineEndsAtItsFirstNulByte",
     "[General]\nx" + std::string(1, '\0') + "EXIT_ON_FAILURE=0\nEXIT_ON_FAILURE=3\n[Joystick Test]\nRUN=1\n" +
         std::string(1, '\0') + "[notes]\nJOYSTICK_RATE=2\n",
     0,
     [] {
       // The 0 stands behind a NUL byte on the first line that has the key, so the search goes on
       // to the next line and takes 3. A result of 0 would mean that the bytes behind the NUL were
       // read.
       EXPECT_EQ(runSettings.exitOnFailure, 3);
       auto* j = only<JOYSTICK_TEST>();
       ASSERT_NE(j, nullptr);
       // Had the '[' behind the NUL ended the section, JOYSTICK_RATE=2 would lie outside it and
       // the default of 1 would remain.
       EXPECT_EQ(j->joystickRate, 2);
     }},
    // A long line without a key is passed over; one of 99 characters and its
    // line end is read whole.
    {"LongLinesWithoutKeysAndLinesOfExactly99Characters",
     "[General]\n;" + std::string(150, 'x') + "\nCOUNT_FILE=" + std::string(88, 'c') + "\r\n" +
         "[Digital Functionality Test]\nRUN=1\n",
     0,
     [] {
       // "COUNT_FILE=" has 11 characters, so 88 more make exactly 99. The line end, here two
       // bytes, does not count towards the limit.
       EXPECT_EQ(std::string(runSettings.countFile), std::string(88, 'c'));
       EXPECT_EQ(tests().size(), 1u);
     }},
    {"AudibleWithSilentRefused", "[General]\nSILENT=1\n[Audible Test]\nRUN=1\n", 5,
     [] { EXPECT_TRUE(tests().empty()); }},
    {"AudibleNotRunWithSilentAccepted", "[General]\nSILENT=1\n[Audible Test]\nRUN=0\n", 0,
     [] { EXPECT_TRUE(tests().empty()); }},
    {"NoGeneralSection", "[Joystick Test]\nRUN=1\n", 4, [] { EXPECT_TRUE(tests().empty()); }},
    {"DecimalNumbersInEveryForm",
     "[General]\n[CD Loopback Test]\nRUN=1\nFFT_LEFT_FREQ=\t1.5e3\nFFT_RIGHT_FREQ=+2.\nFFT_LEFT_LEVEL_TARGET=-.5\n"
     "FFT_RIGHT_LEVEL_TARGET=-1E1\nJOYSTICK_RATE=9\n",
     0,
     [] {
       // JOYSTICK_RATE=9 would be refused in a joystick section, where the range is 0..3. Here it
       // is a foreign key that the CD section does not look at, so the status stays 0.
       auto* cd = only<CD_LOOPBACK_TEST>();
       ASSERT_NE(cd, nullptr);
       EXPECT_EQ(cd->params->left.targetFreq, 1500.0f);
       EXPECT_EQ(cd->params->right.targetFreq, 2.0f);
       // "-.5" is a valid number that truncates to zero. The sign of that zero does not matter,
       // since -0.0f and 0.0f compare equal.
       EXPECT_EQ(cd->params->left.levelTarget, 0.0f);
       EXPECT_EQ(cd->params->right.levelTarget, -10.0f);
     }},
    // A number key takes the decimal number its value begins with.
    {"NumbersReadAsTheirDecimalPrefix",
     "[General]\n[CD Loopback Test]\nRUN=1\nFFT_LEFT_FREQ=1500Hz\nFFT_RIGHT_FREQ=0x10\nFFT_LEFT_LEVEL_TARGET=abc\n"
     "FFT_RIGHT_LEVEL_TARGET=-2.5e\nFFT_LEFT_THDN_TARGET=-7e1dB\n",
     0,
     [] {
       auto* cd = only<CD_LOOPBACK_TEST>();
       ASSERT_NE(cd, nullptr);
       EXPECT_EQ(cd->params->left.targetFreq, 1500.0f);
       // As with "0x3" above, the number ends at the x, so a frequency of 0x10 reads as 0 and not
       // as 16.
       EXPECT_EQ(cd->params->right.targetFreq, 0.0f);
       // A value that does not begin with a number reads as 0. This differs from an empty value,
       // which keeps the default.
       EXPECT_EQ(cd->params->left.levelTarget, 0.0f);
       // An e without digits is no exponent: the number is -2.5, which truncates to -2. In
       // "-7e1dB" the exponent is complete, so it counts and gives -70.
       EXPECT_EQ(cd->params->right.levelTarget, -2.0f);
       EXPECT_EQ(cd->params->left.thdnTarget, -70.0f);
     }},
    {"RangeLimitsAccepted",
     "[General]\n[Joystick Test]\nJOYSTICK_RATE=3\nADAPTER_TYPE=2\n[Joystick Test]\nJOYSTICK_RATE=0\nADAPTER_TYPE=0\n"
     "[Audio Loopback Test]\nRUN=1\nINPUT_VOLUME=15\nOUTPUT_VOLUME=63\n"
     "[Audible Test]\nRUN=1\nLEFT_DURATION=100000\nRIGHT_DURATION=0\nOUTPUT_VOLUME=0\n",
     0,
     [] {
       // Both ends of the ranges are accepted here: rate 0..3, input volume 0..15, output volume
       // 0..63. The values one step outside are among the refusals in the message cases.
       auto v = tests();
       ASSERT_EQ(v.size(), 4u);
       EXPECT_EQ(static_cast<JOYSTICK_TEST*>(v[0])->joystickRate, 3);
       EXPECT_EQ(static_cast<JOYSTICK_TEST*>(v[0])->adapterType, 2);
       EXPECT_EQ(static_cast<JOYSTICK_TEST*>(v[1])->joystickRate, 0);
       EXPECT_EQ(static_cast<JOYSTICK_TEST*>(v[1])->adapterType, 0);
       EXPECT_EQ(static_cast<LOOPBACK_TEST*>(v[2])->inputVolume, 15);
       EXPECT_EQ(static_cast<LOOPBACK_TEST*>(v[2])->outputVolume, 63);
       EXPECT_EQ(static_cast<AUDIBLE_TEST*>(v[3])->leftDuration, 100000);
       EXPECT_EQ(static_cast<AUDIBLE_TEST*>(v[3])->rightDuration, 0);
     }},
    // Headers behind a semicolon open records but do not end a section: every
    // record finds the one key line at the end.
    {"ManyCommentedHeadersShareTheirKeys",
     "[General]\n" + [] {
       // The text is built by a lambda called on the spot, because 500 headers are too many to
       // write out. The number is large enough to show that records do not use up the key line
       // they share.
       std::string many;
       for (int i = 0; i < 500; ++i) many += ";[Joystick Test]\n";
       return many;
     }() + "JOYSTICK_RATE=2\n",
     0,
     [] {
       auto v = tests();
       ASSERT_EQ(v.size(), 500u);
       for (TestHeader* t : v) EXPECT_EQ(static_cast<JOYSTICK_TEST*>(t)->joystickRate, 2);
     }},
    // Any adapter type (others than 1 and 2 check nothing) and any duration
    // (a negative one plays nothing) an int holds.
    {"AdapterTypesAndDurationsAsTheyStand",
     "[General]\n[Joystick Test]\nADAPTER_TYPE=3\n[Joystick Test]\nADAPTER_TYPE=-1\n"
     "[Audible Test]\nRUN=1\nLEFT_DURATION=-1\nRIGHT_DURATION=100001\n"
     "[Audible Test]\nRUN=1\nLEFT_DURATION=2147483647\nRIGHT_DURATION=-2147483648\n",
     0,
     [] {
       auto v = tests();
       ASSERT_EQ(v.size(), 4u);
       EXPECT_EQ(static_cast<JOYSTICK_TEST*>(v[0])->adapterType, 3);
       EXPECT_EQ(static_cast<JOYSTICK_TEST*>(v[1])->adapterType, -1);
       EXPECT_EQ(static_cast<AUDIBLE_TEST*>(v[2])->leftDuration, -1);
       EXPECT_EQ(static_cast<AUDIBLE_TEST*>(v[2])->rightDuration, 100001);
       EXPECT_EQ(static_cast<AUDIBLE_TEST*>(v[3])->leftDuration, 2147483647);
       // Written as a subtraction because 2147483648 does not fit an int: with the literal
       // -2147483648 the minus would be applied to a wider type.
       EXPECT_EQ(static_cast<AUDIBLE_TEST*>(v[3])->rightDuration, -2147483647 - 1);
     }},
    // A long line whose part beyond the cut is only comment reads as it stands.
    {"CommentBeyondTheCutIsOnlyComment",
     "[General]\nLOG_ERRORS=1     ; " + std::string(110, 'c') + "\n[Digital Functionality Test]\nRUN=1   ; " +
         std::string(120, 'r') + "\n",
     0,
     [] {
       // The line has 19 characters before its 110 letters, so it passes the limit of 99 well
       // inside the comment. No key or '[' follows the cut, and that is what separates it from the
       // long lines that are refused.
       EXPECT_EQ(runSettings.logErrors, 1);
       EXPECT_EQ(tests().size(), 1u);
     }},
    // The results and the error log may be one file; the discard devices take
    // every output. No output changes the status.
    {"ResultsAndErrorsInOneFileAndOutputsDiscarded",
     "[General]\nLOG_RESULTS=1\nRESULTS_FILE=run.log\nLOG_ERRORS=1\nERROR_FILE=./run.log\nCONFIG_CARDS=1\n"
     "CONFIG_FILE=/dev/null\nCOUNT_LOOPS=1\nCOUNT_FILE=/dev/null\n",
     0,
     [] {
       std::string reason;
       // Two pairs share a file here: run.log is named with and without "./", and /dev/null serves
       // two outputs. None of the four may be refused.
       for (const char* key : {"RESULTS_FILE", "ERROR_FILE", "CONFIG_FILE", "COUNT_FILE"})
         EXPECT_FALSE(runOutputRefused(key, reason)) << key << ": " << reason;
       EXPECT_NE(runSettings.resultsStream, nullptr);
     }},
    // An error, count or card file naming a file the run reads or another
    // output is refused as a file that cannot be opened, when it is used; the
    // file is read on.
    {"OutputsOverOtherFilesAreRefusedWhenUsed",
     "[General]\nCOUNT_LOOPS=1\nCOUNT_FILE=sub/../test.ini\nCONFIG_CARDS=1\nCONFIG_FILE=./test.ini\n"
     "LOG_ERRORS=1\nERROR_FILE=AudioCfg.cfg\n[Digital Functionality Test]\nRUN=1\n",
     0,
     [] {
       std::string reason;
       // AudioCfg.cfg is the default name of the card file, but CONFIG_FILE is set to something
       // else here. The comparison uses the names in force, so the error file clashes with
       // nothing.
       EXPECT_FALSE(runOutputRefused("ERROR_FILE", reason)) << reason;
       ASSERT_TRUE(runOutputRefused("CONFIG_FILE", reason));
       // The reason quotes the name as the file spells it, although "./test.ini" and
       // "sub/../test.ini" are recognised as the same file as test.ini.
       EXPECT_EQ(reason, "CONFIG_FILE names the initialisation file './test.ini'");
       ASSERT_TRUE(runOutputRefused("COUNT_FILE", reason));
       EXPECT_EQ(reason, "COUNT_FILE names the initialisation file 'sub/../test.ini'");
       EXPECT_EQ(tests().size(), 1u);
     }},
    {"CountFileIsTheErrorFile",
     "[General]\nLOG_ERRORS=1\nERROR_FILE=counts\nCOUNT_LOOPS=1\nCOUNT_FILE=./counts\n", 0,
     [] {
       std::string reason;
       // "./counts" and "counts" are one file. The count file is the one refused and the error
       // file keeps the name, so the error log can still be written.
       ASSERT_TRUE(runOutputRefused("COUNT_FILE", reason));
       EXPECT_EQ(reason, "COUNT_FILE names the same file as ERROR_FILE: './counts'");
     }},
    // A value of [General] refused: the logs still open (unless their own
    // key was refused), so that they get the summary of the failed run.
    {"LogsOpenAfterARefusalInGeneral",
     "[General]\nSILENT=99999999999\nLOG_RESULTS=1\nRESULTS_FILE=run.log\nLOG_ERRORS=1\nCOUNT_LOOPS=1\n"
     "COUNT_FILE=" + std::string(92, 'c') + "\n[Digital Functionality Test]\nRUN=1\n",
     5,
     [] {
       EXPECT_NE(runSettings.resultsStream, nullptr);
       EXPECT_NE(runSettings.errorBuffer, nullptr);
       // This key comes after the refused SILENT, so the rest of [General] is still read although
       // the status is already settled as 5.
       EXPECT_EQ(runSettings.countLoops, 1);
       // 11 characters of key and 92 of value make 103, over the limit of 99. The value is dropped
       // whole and the default name stays, with no shortened name in its place.
       EXPECT_STREQ(runSettings.countFile, "AudioCnt.log");
       // Reading stops before the test sections after a refusal in [General]; the digital test
       // would otherwise be in the list.
       EXPECT_TRUE(tests().empty());
     }},
    {"NoLogWhoseKeyWasRefused",
     "[General]\nLOG_RESULTS=1\nRESULTS_FILE=" + std::string(90, 'r') + "\nLOG_ERRORS=99999999999\n", 5,
     [] {
       // "RESULTS_FILE=" and 90 letters make 103 characters, so the name is refused. LOG_RESULTS=1
       // alone must not open a log, as that would write to a file the user did not name.
       EXPECT_EQ(runSettings.resultsStream, nullptr);
       EXPECT_EQ(runSettings.errorBuffer, nullptr);
       // The default name would be the likely fallback, so its absence is checked on disk too. The
       // relative name works because the tests run with dir_ as the current folder.
       EXPECT_FALSE(std::filesystem::exists("AudioOut.log"));
     }},
    {"OutputNamesOfUnusedFilesAreNotChecked",
     "[General]\nRESULTS_FILE=test.ini\nERROR_FILE=test.ini\nCOUNT_FILE=test.ini\nCONFIG_FILE=test.ini\n", 0,
     [] { EXPECT_STREQ(runSettings.countFile, "test.ini"); }},
};

// Joins the fixture, which provides dir_ and the captured output, with the table of cases.
class IniFile : public SndcheckTest, public testing::WithParamInterface<IniCase> {};

// The steps depend on their order: the file has to exist before the reader runs, and the check has
// to run before the fixture is torn down, as it reads global state.
TEST_P(IniFile, Reads) {
  const IniCase& c = GetParam();
  writeFile(dir_ / "test.ini", c.text);
  // The reader takes a char** like main, so the arguments are writable arrays and not string
  // literals.
  char program[] = "sndcheck", name[] = "test.ini";
  char* argv[] = {program, name};
  // No case expects -1, so a status that was not set cannot pass for a real one.
  int status = -1;
  // The text printed is dropped here; the message cases further down compare it.
  captureStdout([&] { status = parseIniFile(2, argv); });
  EXPECT_EQ(status, c.status);
  c.check();
}

// GoogleTest wants test names that are unique and made of letters, digits and underscores, so the
// names in the table have to keep to that.
INSTANTIATE_TEST_SUITE_P(Cases, IniFile, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<IniCase>& i) { return std::string(i.param.name); });

// A refused output is never opened, so it is no file of the run: an output
// its name reaches only through a link (one to a file not made yet) is
// opened as if the refused one were not there.
TEST_F(SndcheckTest, ARefusedOutputIsNoFileOfTheRun) {
  const struct {
    const char* name;
    const char* general;
    const char* refusedKey;
    const char* reason;
    // Which key this is decides how the stream is reached below: the results file is already open
    // after reading, the error file has to be opened by hand.
    const char* openedKey;  // the output that must still open
    const char* opened;
  } cases[] = {
      {"CountFileLinkedToTheResultsFile", "LOG_RESULTS=1\nRESULTS_FILE=out.log\nCOUNT_LOOPS=1\nCOUNT_FILE=dl\n",
       "COUNT_FILE", "COUNT_FILE names the same file as RESULTS_FILE: 'dl'", "RESULTS_FILE", "out.log"},
      {"CardFileLinkedToTheErrorFile", "LOG_ERRORS=1\nERROR_FILE=out.log\nCONFIG_CARDS=1\nCONFIG_FILE=dl\n",
       "CONFIG_FILE", "CONFIG_FILE names the same file as ERROR_FILE: 'dl'", "ERROR_FILE", "out.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rounds share one test and so one runSettings; without the reset the second would start
    // with the settings of the first.
    resetSndcheck();
    std::filesystem::remove("out.log");
    // create_symlink throws if the name exists, so the link of the previous round has to go first.
    // The call removes the link itself, not the file it leads to. With out.log removed as well,
    // the link dangles when the reader meets it.
    std::filesystem::remove("dl");
    std::filesystem::create_symlink("out.log", "dl");
    writeFile(dir_ / "test.ini", std::string("[General]\n") + c.general);
    char program[] = "sndcheck", name[] = "test.ini";
    char* argv[] = {program, name};
    int status = -1;
    captureStdout([&] { status = parseIniFile(2, argv); });
    // A clash of outputs does not fail the reading; it is reported when the output is asked for.
    EXPECT_EQ(status, 0);
    std::string reason;
    ASSERT_TRUE(runOutputRefused(c.refusedKey, reason));
    EXPECT_EQ(reason, c.reason);
    std::FILE* opened = runSettings.resultsStream;
    if (!opened) {
      // Standard error is captured for the opening, since the reason for a refusal is written
      // there. Staying empty shows that the file was opened without complaint.
      testing::internal::CaptureStderr();
      opened = openRunOutput(c.openedKey, c.opened, false);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    } else {
      // The stream is closed below, so the global pointer is cleared first; otherwise the next
      // reset would find a pointer to a closed file.
      runSettings.resultsStream = nullptr;
    }
    ASSERT_NE(opened, nullptr) << c.openedKey;
    std::fclose(opened);
    // The file must now exist under its own name, although the refused link leading to it was made
    // before it.
    EXPECT_TRUE(std::filesystem::is_regular_file("out.log"));
  }
  resetSndcheck();
}

// The messages of the reader's failures go straight to standard output.
struct MessageCase {
  // One run of the reader and the text it must print. Start and end are compared separately, so
  // the middle of a long output, such as the usage text, is left open.
  const char* name;
  std::string text;  // empty: no file at all
  // The program name comes first, as in main. With nothing behind it the reader looks for
  // sndcheck.ini in the current folder.
  std::vector<std::string> argv;
  int status;
  // "{DIR}" in the start stands for the test's folder, which is known only at run time; it is not
  // replaced in the end. An empty end matches any output.
  std::string expectedStart, expectedEnd;
  friend void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }
};

class IniMessages : public SndcheckTest, public testing::WithParamInterface<MessageCase> {};

TEST_P(IniMessages, Printed) {
  const MessageCase& c = GetParam();
  if (!c.text.empty()) writeFile(dir_ / "test.ini", c.text);
  std::vector<char*> argv;
  // The cast only serves the char** parameter. The pointers lead into the case's own strings,
  // which outlive the call, and the reader must not write through them.
  for (const std::string& a : c.argv) argv.push_back(const_cast<char*>(a.c_str()));
  int status = -1;
  std::string out = captureStdout([&] { status = parseIniFile(static_cast<int>(argv.size()), argv.data()); });
  EXPECT_EQ(status, c.status);
  std::string start = c.expectedStart;
  // Replaces each placeholder in turn; 5 is the length of "{DIR}". The loop ends because the
  // folder's path does not contain the placeholder itself.
  for (size_t at; (at = start.find("{DIR}")) != std::string::npos;) start.replace(at, 5, dir_.string());
  EXPECT_EQ(out.substr(0, start.size()), start) << out;
  // Fatal because the sizes are unsigned: with an output shorter than the end, the subtraction
  // below would wrap round and substr would throw.
  ASSERT_GE(out.size(), c.expectedEnd.size());
  EXPECT_EQ(out.substr(out.size() - c.expectedEnd.size()), c.expectedEnd) << out;
}

// Status 1 stands for a file that cannot be opened, be it the initialisation or the results file,
// 4 for a missing [General], 5 for a refusal. Several long lines are counted to put the cut of 99
// at a chosen place: ";" and 98 letters end just before RUN=1, "RUN=1 ; " and 91 letters just
// before the next key or '[', and 92 letters with a space leave "COUNT_" before the cut. Change
// the padding and the case tests something else.
const std::vector<MessageCase> kMessageCases = {
    {"MissingFileWithUsage", "", {"sndcheck", "absent.ini"}, 1, "Can not open '{DIR}/absent.ini'.\n \n\n",
     " SNDCHECK test.ini \n\n"},
    {"DefaultNameInCurrentFolder", "", {"sndcheck"}, 1, "Can not open '{DIR}/sndcheck.ini'.\n", ""},
    {"AbsoluteNameUsedAsItStands", "", {"sndcheck", "/nonexistent/x.ini"}, 1, "Can not open '/nonexistent/x.ini'.\n",
     ""},
    {"NoGeneralWithoutLineEnd", "[Joystick Test]\n", {"sndcheck", "test.ini"}, 4,
     "No [General] Section found in '{DIR}/test.ini'.", "test.ini'."},
    {"AudibleWithSilent", "[General]\nSILENT=1\n[Audible Test]\nRUN=1\n", {"sndcheck", "test.ini"}, 5,
     "Can not run Audible Test in SILENT mode. \nPlease correct initialization file. \n", ""},
    {"ResultsFileForOutput", "[General]\nLOG_RESULTS=1\nRESULTS_FILE=/nonexistent/out.log\n",
     {"sndcheck", "test.ini"}, 1, "Can not open '/nonexistent/out.log' for output.\n", ""},
    {"ResultsFileForAppending", "[General]\nLOG_RESULTS=1\nAPPEND_RESULTS=1\nRESULTS_FILE=/nonexistent/out.log\n",
     {"sndcheck", "test.ini"}, 1, "Can not open '/nonexistent/out.log' for appending.\n", ""},
    // A results file that is the initialisation file is one that cannot be
    // opened (the reason on standard error).
    {"ResultsFileIsTheIniFile", "[General]\nLOG_RESULTS=1\nRESULTS_FILE=sub/../test.ini\n", {"sndcheck", "test.ini"},
     1, "Can not open 'sub/../test.ini' for output.\n", ""},
    // The logs are open before the test sections are read: their refusals
    // come after the results file's.
    {"ResultsFileBeforeTheSections",
     "[General]\nLOG_RESULTS=1\nRESULTS_FILE=/nonexistent/out.log\nSILENT=1\n[Audible Test]\nRUN=1\n",
     {"sndcheck", "test.ini"}, 1, "Can not open '/nonexistent/out.log' for output.\n", ""},
    // Values outside their documented range or form stop the run.
    {"JoystickRateBelowRange", "[General]\n[Joystick Test]\nJOYSTICK_RATE=-1\n", {"sndcheck", "test.ini"}, 5,
     "JOYSTICK_RATE=-1 is out of range 0..3.\nPlease correct initialization file. \n", ""},
    {"InputVolumeAboveRange", "[General]\n[Audio Loopback Test]\nINPUT_VOLUME=16\n", {"sndcheck", "test.ini"}, 5,
     "INPUT_VOLUME=16 is out of range 0..15.\nPlease correct initialization file. \n", ""},
    {"NumberNan", "[General]\n[Audio Loopback Test]\nFFT_LEFT_THDN_TARGET=nan\n", {"sndcheck", "test.ini"}, 5,
     "FFT_LEFT_THDN_TARGET=nan is not a decimal number.\nPlease correct initialization file. \n", ""},
    {"NumberInfinite", "[General]\n[Audio Loopback Test]\nFFT_RIGHT_LEVEL_MARGIN=-inf\n", {"sndcheck", "test.ini"}, 5,
     "FFT_RIGHT_LEVEL_MARGIN=-inf is not a decimal number.\nPlease correct initialization file. \n", ""},
    {"NumberBeyondAFloat", "[General]\n[CD Loopback Test]\nFFT_RIGHT_FREQ=1e39\n", {"sndcheck", "test.ini"}, 5,
     "FFT_RIGHT_FREQ=1e39 is out of range.\nPlease correct initialization file. \n", ""},
    {"OutputVolumeOfAudibleBeyondItsRegister", "[General]\n[Audible Test]\nOUTPUT_VOLUME=64\n", {"sndcheck", "test.ini"},
     5, "OUTPUT_VOLUME=64 is out of range 0..63.\nPlease correct initialization file. \n", ""},
    {"OutputVolumeOfLoopbackThatWouldWrap", "[General]\n[Audio Loopback Test]\nOUTPUT_VOLUME=65536\n",
     {"sndcheck", "test.ini"}, 5, "OUTPUT_VOLUME=65536 is out of range 0..63.\nPlease correct initialization file. \n",
     ""},
    {"OutputVolumeNegative", "[General]\n[Audio Loopback Test]\nOUTPUT_VOLUME=-1\n", {"sndcheck", "test.ini"}, 5,
     "OUTPUT_VOLUME=-1 is out of range 0..63.\nPlease correct initialization file. \n", ""},
    {"DurationBeyondAnInt", "[General]\n[Audible Test]\nLEFT_DURATION=2147483648\n", {"sndcheck", "test.ini"}, 5,
     "LEFT_DURATION=2147483648 is out of range -2147483648..2147483647.\nPlease correct initialization file. \n", ""},
    {"IntegerBeyondAnInt", "[General]\nSILENT=99999999999\n", {"sndcheck", "test.ini"}, 5,
     "SILENT=99999999999 is out of range -2147483648..2147483647.\nPlease correct initialization file. \n", ""},
    // Only the first refusal is said, also when [General] is read on.
    {"OnlyTheFirstRefusalIsSaid", "[General]\nSILENT=99999999999\nCOUNT_LOOPS=99999999999\nRESULTS_FILE=/no/x\n"
     "LOG_RESULTS=1\n", {"sndcheck", "test.ini"}, 5,
     "SILENT=99999999999 is out of range -2147483648..2147483647.\nPlease correct initialization file. \n",
     "SILENT=99999999999 is out of range -2147483648..2147483647.\nPlease correct initialization file. \n"},
    // A line or a word that does not fit is refused, never cut: where the cut
    // falls in a key or its value, or leaves a rest that reads as a key line.
    {"ResultsFileLineLongerThanTheReaderTakes",
     "[General]\nLOG_RESULTS=1\nRESULTS_FILE=" + [] {
       // 13 characters of key, 74 of "./" and 13 of "important.log" make 100, one more than is
       // read. A cut name would end in "important.lo" and so silently create another file.
       std::string dots;
       for (int i = 0; i < 37; ++i) dots += "./";
       return dots;
     }() + "important.log\n",
     {"sndcheck", "test.ini"}, 5,
     "RESULTS_FILE: line 3 is longer than 99 characters.\nPlease correct initialization file. \n", ""},
    {"KeyNameAcrossTheCut", "[General]\n" + std::string(92, 'x') + " COUNT_FILE=loops.txt\n", {"sndcheck", "test.ini"},
     5, "COUNT_FILE: line 2 is longer than 99 characters.\nPlease correct initialization file. \n", ""},
    {"KeyOnTheSecondOfTwoLongLines",
     "[General]\n" + std::string(150, 'x') + "\n" + std::string(92, 'y') + " COUNT_FILE=loops.txt\n",
     {"sndcheck", "test.ini"}, 5,
     "COUNT_FILE: line 3 is longer than 99 characters.\nPlease correct initialization file. \n", ""},
    {"KeyInTheRestOfALongComment", "[General]\n[Digital Functionality Test]\n;" + std::string(98, 'x') + "RUN=1\n",
     {"sndcheck", "test.ini"}, 5, "RUN: line 3 is longer than 99 characters.\nPlease correct initialization file. \n",
     ""},
    {"KeyLineInTheRestOfALongKeyLine",
     "[General]\n[Joystick Test]\nRUN=1 ; " + std::string(91, 'x') + "JOYSTICK_RATE=2\nJOYSTICK_RATE=3\n",
     {"sndcheck", "test.ini"}, 5,
     "JOYSTICK_RATE: line 3 is longer than 99 characters.\nPlease correct initialization file. \n", ""},
    {"SectionEndInTheRestOfALongKeyLine",
     "[General]\n[Joystick Test]\nRUN=1 ; " + std::string(91, 'x') + "[notes]\nJOYSTICK_RATE=3\n",
     {"sndcheck", "test.ini"}, 5,
     "JOYSTICK_RATE: line 3 is longer than 99 characters.\nPlease correct initialization file. \n", ""},
    {"InputWordLongerThanItsField", "[General]\n[CD Loopback Test]\nINPUT=" + std::string(32, 'i') + "\n",
     {"sndcheck", "test.ini"}, 5,
     "INPUT=" + std::string(32, 'i') + " is longer than 31 characters.\nPlease correct initialization file. \n", ""},
    {"OutputWordLongerThanItsField", "[General]\n[Audible Test]\nOUTPUT=" + std::string(40, 'o') + "\n",
     {"sndcheck", "test.ini"}, 5,
     "OUTPUT=" + std::string(40, 'o') + " is longer than 31 characters.\nPlease correct initialization file. \n", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, IniMessages, testing::ValuesIn(kMessageCases),
                         [](const testing::TestParamInfo<MessageCase>& i) { return std::string(i.param.name); });

// SILENT mode refuses every kind that sounds through the speakers, with its
// own message, and lets the quiet ones run.
TEST_F(SndcheckTest, SilentModeRefusesTheAudibleKindsOnly) {
  // Goes through the table of kinds itself, so a kind added there is tested without a change here.
  for (const TestKind& kind : testKinds()) {
    SCOPED_TRACE(kind.section);
    resetSndcheck();
    // The section text in the table already has its brackets. RUN=1 is written out because some
    // kinds do not run without it, and a kind that does not run is not refused.
    writeFile(dir_ / "test.ini", std::string("[General]\nSILENT=1\n") + kind.section + "\nRUN=1\n");
    char program[] = "sndcheck", name[] = "test.ini";
    char* argv[] = {program, name};
    int status = -1;
    std::string out = captureStdout([&] { status = parseIniFile(2, argv); });
    // Null for a kind that may run in silent mode; otherwise it is the first part of the message,
    // line end included.
    if (kind.inSilentMode) {
      EXPECT_EQ(status, 5);
      EXPECT_EQ(out, std::string(kind.inSilentMode) + "Please correct initialization file. \n");
      EXPECT_TRUE(tests().empty());
    } else {
      EXPECT_EQ(status, 0) << out;
      ASSERT_EQ(tests().size(), 1u);
      EXPECT_EQ(tests().front()->type, kind.type);
    }
  }
}

// A link is the file it leads to.
TEST_F(SndcheckTest, OutputThroughALinkToTheIniFileIsRefused) {
  writeFile(dir_ / "test.ini", "[General]\nLOG_RESULTS=1\nRESULTS_FILE=results.log\n");
  // The target is relative and so resolves within the link's own folder, where test.ini lies.
  std::filesystem::create_symlink("test.ini", dir_ / "results.log");
  char program[] = "sndcheck", name[] = "test.ini";
  char* argv[] = {program, name};
  int status = -1;
  std::string out = captureStdout([&] { status = parseIniFile(2, argv); });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "Can not open 'results.log' for output.\n");
  // The refusal has to come before the file is opened: opening for output empties a file, and the
  // settings would be lost even if the message was right.
  EXPECT_EQ(readFile(dir_ / "test.ini"), "[General]\nLOG_RESULTS=1\nRESULTS_FILE=results.log\n");
}

// Anything but a readable regular file is "not opened", without waiting on
// a pipe that nobody writes.
TEST_F(SndcheckTest, OnlyARegularFileIsRead) {
  std::filesystem::create_directory(dir_ / "dir.ini");
  // Opening a pipe for reading normally blocks until a writer appears. A reader that did so would
  // hang here and not fail, so the kind of file has to be settled without waiting.
  ASSERT_EQ(::mkfifo((dir_ / "fifo.ini").c_str(), 0600), 0);
  for (std::string name : {"dir.ini", "fifo.ini"}) {
    char program[] = "sndcheck";
    // The loop variable is a copy, so data() gives the writable, terminated text that argv needs.
    char* argv[] = {program, name.data()};
    int status = -1;
    std::string out = captureStdout([&] { status = parseIniFile(2, argv); });
    EXPECT_EQ(status, 1);
    // rfind with position 0 can match only at the very start, so this tests the beginning; the
    // usage text that follows is not compared.
    EXPECT_EQ(out.rfind("Can not open '" + (dir_ / name).string() + "'.\n \n\n", 0), 0u) << out;
  }
}

TEST(InputSourceCode, NamesAndUnknowns) {
  // The whole word has to match: the shortened "LINE" and "CD " with a trailing space get 15, the
  // same code as the empty word.
  const std::pair<const char*, int> cases[] = {{"", 15},       {"MIC", 0},        {"CD", 1},      {"VIDEO", 2},
                                               {"AUX", 3},     {"LINE_IN", 4},    {"STEREO_MIX", 5}, {"MONO_MIX", 6},
                                               {"PHONE", 7},   {"line_in", 15},   {"LINE", 15},   {"CD ", 15}};
  for (const auto& [name, code] : cases) EXPECT_EQ(inputSourceCode(name), code) << name;
}

TEST(ComposeIniPath, LongNamesUpToThePathLimit) {
  // Small on purpose: it holds the short absolute name, but not the 80 letters at the end, however
  // short the current folder's path is.
  char path[64];
  EXPECT_TRUE(composeIniPath("/a/b.ini", path, sizeof path));
  EXPECT_STREQ(path, "/a/b.ini");
  std::string longName = "a_rather_long_initialisation_file_name.ini";
  char big[4096];
  ASSERT_TRUE(composeIniPath(longName.c_str(), big, sizeof big));
  // A relative name is put behind the current folder and a slash, while the absolute one above is
  // copied as it stands.
  EXPECT_EQ(std::string(big), std::filesystem::current_path().string() + "/" + longName);
  // A path that does not fit is reported as false, so the caller can tell it from a usable name.
  EXPECT_FALSE(composeIniPath(std::string(80, 'n').c_str(), path, sizeof path));
}

TEST(IniKeyReaders, KeysInAnyOrderAndThePositionStays) {
  IniText file("B=2\nA=1\n[Next]\nC=3\n");
  // The -7 is a mark: it shows whether a key that is not found leaves the variable untouched.
  int a = 0, b = 0, c = -7;
  EXPECT_EQ(readIniInt("A", file, a), 0);
  // The position is where the section starts, and a reader must leave it there. B stands before A,
  // so if reading A had moved it, B would no longer be found.
  EXPECT_EQ(file.position, 0u);
  EXPECT_EQ(readIniInt("B", file, b), 0);
  // The search ends at the [Next] header and so does not reach C. The result is 1 for not found, 0
  // for found.
  EXPECT_EQ(readIniInt("C", file, c), 1);
  EXPECT_EQ(file.position, 0u);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(c, -7);
  // The position counts lines from 0, so 3 is the line "C=3" behind the header. Taken as a byte it
  // would still lie before [Next], and C would stay out of reach.
  file.position = 3;
  EXPECT_EQ(readIniInt("C", file, c), 0);
  EXPECT_EQ(c, 3);
}

}  // namespace
