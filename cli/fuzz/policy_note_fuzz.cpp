// Runs `policy show` on a state directory whose policy note is the input; the first byte
// chooses --json. The command must answer (no exception leaves it), and its output holds no
// control character but line ends (nor DEL in text, which JSON allows in a string).

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/command.h"
#include "cli/commands.h"
#include "cli/output_sink.h"
#include "private_home.h"

namespace {

class CollectingSink final : public QuarantineCtl::OutputSink {
public:
    void Out(const std::string& text) override { out += text; }
    void Err(const std::string& text) override { err += text; }
    bool ErrIsTerminal() const override { return false; }

    std::string out;
    std::string err;
};

bool HasControlCharacters(const std::string& text, bool json) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\n') || (byte == 0x7F && !json)) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool json = data[0] & 1;
    CliFuzz::WriteNote("policy.json", data + 1, size - 1);

    QuarantineCtl::GlobalOptions options;
    options.json = json;
    CLI::App app;
    QuarantineCtl::CommandSet commands(app);
    QuarantineCtl::AddPolicyCommand(commands);
    std::vector<std::string> words = {"show", "policy"};  // CLI11 takes them last first
    app.parse(words);
    // The command reads only the state directory: the tables stay unused.
    _QuarantineInterface quarantine{};
    _QuarantineLowerInterface lower{};
    _QuarantineCleansetInterface cleanset{};
    _QuarantineSampleUploadInterface sampleUpload{};
    QuarantineCtl::Session session{options, CliFuzz::PrivateHome(), {}, quarantine, lower, cleanset, sampleUpload};

    CollectingSink sink;
    const QuarantineCtl::ScopedOutputSink scoped(sink);
    try {
        (*commands.Chosen())(session);
    } catch (const std::exception& error) {
        CliFuzz::Fail(std::string("policy show threw: ") + error.what());
    }
    if (HasControlCharacters(sink.out, json) || HasControlCharacters(sink.err, false)) {
        CliFuzz::Fail("a control character in the output:\n" + sink.out + sink.err);
    }
    return 0;
}
