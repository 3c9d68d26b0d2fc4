// seqgen: writes demo, test and benchmark sequences through the library.

#include "PixelShow.h"
#include "SeqgenOptions.h"
#include "sequence_file/FSEQFile.h"
#include "sequence_file/V2FSEQFile.h"

#include <cstdio>
#include <memory>
#include <spdlog/spdlog.h>
#include <string>
#include <vector>

namespace {

// Parses the arguments, then renders a PixelShow one frame at a time into a reused buffer and
// writes it either as bare bytes or through an FSEQFile. Both writers return the process exit
// code, which main passes on. Failures go through this function, so a message on stderr always
// comes with exit code 1.
int fail(const std::string& message) {
    std::fprintf(stderr, "seqgen: %s\n", message.c_str());
    return 1;
}

// The stored bytes of every frame, back to back, for tools that know no sequence files.
int writeRaw(const SeqgenOptions& o) {
    std::FILE* out = std::fopen(o.output.c_str(), "wb");
    if (!out) {
        return fail("cannot create " + o.output);
    }
    PixelShow show(o.channels);
    std::vector<uint8_t> frame(o.channels);
    bool ok = true;
    for (uint32_t i = 0; i < o.frames && ok; ++i) {
        show.render(i, frame.data());
        if (o.ranges.empty()) {
            ok = std::fwrite(frame.data(), 1, frame.size(), out) == frame.size();
        }
        // Ranges are written in list order, with first as an offset into the full frame: first 10
        // and count 5 write bytes 10 to 14.
        for (const auto& [first, count] : o.ranges) {
            ok = ok && std::fwrite(frame.data() + first, 1, count, out) == count;
        }
    }
    // The close comes first in the expression so that it runs even after a failed write. It
    // flushes buffered bytes, so its own failure counts too.
    ok = std::fclose(out) == 0 && ok;
    return ok ? 0 : fail("writing " + o.output + " failed");
}

int writeSequence(const SeqgenOptions& o) {
    auto file = FSEQFile::createFSEQFile(o.output, o.version, o.compression, o.level);
    if (!file) {
        return fail("cannot create " + o.output);
    }
    file->setMinorVersion(static_cast<uint8_t>(o.minor));
    // The cast gives null for any other file class, and the ranges are then not applied.
    if (auto* v2 = dynamic_cast<V2FSEQFile*>(file.get())) {
        v2->m_sparseRanges = o.ranges;
    }
    file->m_seqNumPeriods = o.frames;
    file->m_seqChannelCount = o.channels;
    file->m_seqStepTime = o.stepMs;
    VariableHeader producer;
    producer.code[0] = 's';
    producer.code[1] = 'p';
    const std::string name = "seqgen";
    producer.data.assign(name.begin(), name.end());
    // The string's iterators leave out its terminator, so it is added here, making 7 bytes.
    producer.data.push_back(0);
    file->m_variableHeaders.push_back(producer);
    if (!file->writeHeader()) {
        return fail("the header of " + o.output + " cannot be written");
    }
    PixelShow show(o.channels);
    std::vector<uint8_t> frame(o.channels);
    for (uint32_t i = 0; i < o.frames; ++i) {
        show.render(i, frame.data());
        // The full frame is passed even when ranges are set, unlike in writeRaw.
        file->addFrame(i, frame.data());
    }
    file->finalize();
    if (!file->close()) {
        return fail("writing " + o.output + " failed");
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    spdlog::set_level(spdlog::level::warn);
    std::vector<std::string> args(argv + 1, argv + argc);
    // Help is recognised only as the first argument, before parsing, and exits with 0.
    if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
        std::fputs(SeqgenOptions::usage(), stdout);
        return 0;
    }
    std::string error;
    auto options = SeqgenOptions::parse(args, error);
    if (!options) {
        std::fputs(SeqgenOptions::usage(), stderr);
        return fail(error);
    }
    return options->raw ? writeRaw(*options) : writeSequence(*options);
}
