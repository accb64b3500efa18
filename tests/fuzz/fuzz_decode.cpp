// libFuzzer target: reply decoding and field splitting must never crash, whatever comes in.
#include "MemoryRead.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const char delimiter = size > 0 ? char(data[0]) : ',';
    const QByteArrayList fields = SplitFields(input, delimiter);
    // Splitting loses only the delimiters and, at most, one trailing one.
    qsizetype characters = 0;
    for (const QByteArray& field : fields)
        characters += field.size();
    if (characters + input.count(delimiter) != input.size())
        std::abort();
    try {
        const QByteArray bytes = MemoryRead::DecodeReply(input);
        // Every byte comes from a token of at least one character and a separator.
        if (bytes.size() > input.size())
            std::abort();
    } catch (const EConvertError&) {
    }
    return 0;
}
