#include "NativeFile.h"

#include <utility>

// What every platform's file does alike; the system's side is in the file of each platform.

NativeFile::NativeFile() = default;

NativeFile::NativeFile(NativeFile&& other) noexcept
    : m_name(std::move(other.m_name)), m_size(other.m_size), m_ours(other.m_ours) {
    m_native.swap(other.m_native);
}

NativeFile& NativeFile::operator=(NativeFile&& other) noexcept {
    if (this != &other) {
        NativeFile old(std::move(*this)); // closes what this held, as it goes
        m_native.swap(other.m_native);
        m_name = std::move(other.m_name);
        m_size = other.m_size;
        m_ours = other.m_ours;
    }
    return *this;
}

bool NativeFile::isStandardOutput() const {
    return !m_ours;
}

std::int64_t NativeFile::sizeWhenOpened() const {
    return m_size;
}

void NativeFile::write(const char* data, std::size_t size) {
    write(isStandardOutput() ? 0 : this->size(), data, size);
}

std::string NativeFile::displayName() const {
    return m_name;
}
