#pragma once

// What the converter's program does differently on each platform, one
// definition per platform: the rest of the program follows one set of rules.
class ConverterPlatform {
  public:
    // Whether '/' begins an option, as the platform's own programs take it.
    // Where '/' begins every absolute path it would only ever refuse paths
    // given as values.
    static bool slashBeginsOptions();
    // A reader of the log that goes away (sevrin ... | head) must not end a
    // conversion that writes a file: the log lines then fail quietly. A file
    // size limit is a failed write, reported as such, like a full disk.
    static void keepRunningAfterBrokenOutput();
};
