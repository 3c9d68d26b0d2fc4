#pragma once

// What the client's program does differently on each platform, besides its
// files (NativeFiles) and the start of a process (ProcessStarter), one
// definition per platform: the rest of the client follows one set of rules.
class ClientPlatform {
  public:
    // Whether '/' begins an option, as the platform's own programs take it.
    // Where '/' begins every absolute path it would only ever refuse paths
    // given as values.
    static bool slashBeginsOptions();
    // Lets the colour codes of the log through to a console that shows them
    // only when told to. Output that is redirected is left alone.
    static void enableConsoleColours();
    // One byte of standard input, read past no buffer: what follows the line
    // stays for the next reader of the same input. False at the end or on
    // error.
    static bool readInputByte(char& byte);
};
