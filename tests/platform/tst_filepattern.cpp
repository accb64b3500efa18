// The platform's file layer under the access pattern of a dump: blocks appended, kept blocks read
// back anywhere (the first ones too, as the run's proofs do), the file cut back by a rewind and
// appended again. Each step is checked against a model of what the file must hold, read through
// a second handle so that the check itself never moves anything the run's handle depends on.
// Qt-free: the same source runs natively under CTest and, built with MinGW-w64, under Wine.
// Prints a line for each check; the exit code is the number that failed.
// Usage: tst_filepattern [SEED [STEPS]]
#include "../windows/Check.h"
#include "NativeFile.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

namespace {

constexpr std::int64_t Block = 512;
constexpr std::int64_t MaxBlocks = 48; // a file long enough to rewind in, short enough to check

std::string hexOf(std::int64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// Where two contents first differ, or -1 when they are the same.
std::int64_t firstDifference(const std::string& got, const std::string& wanted) {
    const std::size_t common = std::min(got.size(), wanted.size());
    for (std::size_t i = 0; i < common; ++i)
        if (got[i] != wanted[i])
            return std::int64_t(i);
    return got.size() == wanted.size() ? -1 : std::int64_t(common);
}

// What differs between the file and the model, or "" when nothing does.
std::string differenceOf(NativeFile& checker, const std::string& model) {
    const std::string held = checker.read(0, std::int64_t(model.size()) + Block);
    const std::int64_t at = firstDifference(held, model);
    if (at < 0)
        return {};
    return "the file holds " + std::to_string(held.size()) + " bytes, the model " +
           std::to_string(model.size()) + "; they differ first at " + hexOf(at) +
           ", in the block at " + hexOf(at / Block * Block);
}

// A block like its neighbours but for a few bytes, as memory often is: only the whole content
// tells it from the one before.
std::string blockNumbered(std::int64_t number) {
    std::string block(std::size_t(Block), '\0');
    for (std::int64_t i = 0; i < Block; ++i)
        block[std::size_t(i)] = char(0x20 + i % 64);
    for (int byte = 0; byte < 4; ++byte)
        block[std::size_t(100 + byte)] = char((number >> (8 * byte)) & 0xFF);
    return block;
}

class Pattern {
public:
    Pattern(NativeFile& file, NativeFile& checker, unsigned seed)
        : m_file(file), m_checker(checker), m_random(seed) {}

    // False at the first step after which the file is not what the model says.
    bool run(int steps) {
        for (m_step = 1; m_step <= steps; ++m_step) {
            if (!step())
                return false;
            const std::string difference = differenceOf(m_checker, m_model);
            if (!difference.empty())
                return fail(m_last + ": " + difference);
        }
        return true;
    }
    std::string failure() const { return m_failure; }
    std::int64_t appended() const { return m_appended; }

private:
    std::int64_t blocks() const { return std::int64_t(m_model.size()) / Block; }
    std::int64_t pick(std::int64_t low, std::int64_t high) { // both included
        return std::uniform_int_distribution<std::int64_t>(low, high)(m_random);
    }

    bool step() {
        const std::int64_t roll = pick(0, 99);
        if (blocks() >= MaxBlocks || (roll < 12 && blocks() > 0))
            return cutBack();
        if (roll < 45 && blocks() > 0)
            return readKept();
        return append();
    }

    bool append() {
        const std::string block = blockNumbered(++m_appended);
        const std::int64_t at = std::int64_t(m_model.size());
        m_last = "step " + std::to_string(m_step) + ", a block appended at " + hexOf(at);
        m_file.write(at, block.data(), block.size());
        m_model += block;
        return true;
    }

    // One to three kept blocks, as a proof asks: often the first two, often the last.
    bool readKept() {
        for (std::int64_t n = pick(1, 3); n > 0; --n) {
            const std::int64_t choice = pick(0, 3);
            const std::int64_t index = choice == 0   ? 0
                                       : choice == 1 ? std::min<std::int64_t>(1, blocks() - 1)
                                       : choice == 2 ? blocks() - 1
                                                     : pick(0, blocks() - 1);
            const std::int64_t at = index * Block;
            m_last = "step " + std::to_string(m_step) + ", the block at " + hexOf(at) + " read";
            if (m_file.read(at, Block) != m_model.substr(std::size_t(at), std::size_t(Block)))
                return fail(m_last + ": it is not the block written there");
        }
        return true;
    }

    // A rewind: a few blocks taken back, now and then all of them.
    bool cutBack() {
        const std::int64_t keep =
            pick(0, 9) == 0 ? 0 : std::max<std::int64_t>(0, blocks() - pick(1, 8));
        m_last = "step " + std::to_string(m_step) + ", the file cut back to " + hexOf(keep * Block);
        m_file.truncate(keep * Block);
        m_model.resize(std::size_t(keep * Block));
        return true;
    }

    bool fail(const std::string& why) {
        m_failure = why;
        return false;
    }

    NativeFile& m_file;
    NativeFile& m_checker;
    std::mt19937 m_random;
    std::string m_model;
    std::string m_last;
    std::string m_failure;
    int m_step = 0;
    std::int64_t m_appended = 0;
};

void replay(const std::filesystem::path& path, unsigned seed, int steps) {
    NativeFile file = NativeFile::open(path, false);
    NativeFile checker = NativeFile::open(path, false);
    Pattern pattern(file, checker, seed);
    const bool ok = pattern.run(steps);
    check(("a dump's access pattern, seed " + std::to_string(seed) + ", " + std::to_string(steps) +
           " steps, holds what was written")
              .c_str(),
          ok, ok ? std::to_string(pattern.appended()) + " blocks appended" : pattern.failure());
}

// The smallest case of a run's proof between two kept blocks.
void readsBetweenWrites(const std::filesystem::path& path) {
    NativeFile file = NativeFile::open(path, false);
    const std::string a = blockNumbered(1), b = blockNumbered(2), c = blockNumbered(3),
                      d = blockNumbered(4);
    file.write(0, a.data(), a.size());
    file.write(Block, b.data(), b.size());
    file.write(2 * Block, c.data(), c.size());
    const bool readBack = file.read(Block, Block) == b && file.read(0, Block) == a;
    file.write(3 * Block, d.data(), d.size());
    NativeFile checker = NativeFile::open(path, false);
    const std::string difference = differenceOf(checker, a + b + c + d);
    check("A B C, read at 0x200 and at 0, then D: the file holds A B C D",
          readBack && difference.empty(), readBack ? difference : "A or B did not read back");
}

// A cut sets the size and nothing else: what follows goes where it is written.
void cutThenWrite(const std::filesystem::path& path) {
    NativeFile file = NativeFile::open(path, false);
    const std::string a = blockNumbered(1), b = blockNumbered(2), x = blockNumbered(9);
    file.write(0, a.data(), a.size());
    file.write(Block, b.data(), b.size());
    const bool readBack = file.read(Block, Block) == b;
    file.truncate(Block);
    file.write(Block, x.data(), x.size());
    NativeFile checker = NativeFile::open(path, false);
    const std::string difference = differenceOf(checker, a + x);
    check("A B cut back to A, then X: the file holds A X", readBack && difference.empty(),
          readBack ? difference : "B did not read back");
}

void inFolder(const std::filesystem::path& folder, unsigned seed, int steps) {
    try {
        readsBetweenWrites(folder / "smallest.bin");
        cutThenWrite(folder / "cut.bin");
        replay(folder / "pattern.bin", seed, steps);
    } catch (const NativeFile::Error& error) {
        check("the file layer", false, error.what());
    }
}

} // namespace

int main(int argc, char** argv) {
    const unsigned seed = argc > 1 ? unsigned(std::stoul(argv[1])) : 20261225u;
    const int steps = argc > 2 ? std::stoi(argv[2]) : 3000;
    const auto folder = std::filesystem::temp_directory_path() /
                        ("halvern-filepattern-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder);
    inFolder(folder, seed, steps);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return failures;
}
