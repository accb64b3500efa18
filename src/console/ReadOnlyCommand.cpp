#include "ReadOnlyCommand.h"

#include <QByteArrayList>
#include <QHash>

namespace console {
namespace {

// Characters with a meaning to a shell or to U-Boot's hush: each can start a second command,
// send output somewhere, or turn text into other text the check never saw.
QString whyCharacterIsRefused(char c) {
    switch (c) {
    case ';':
        return QStringLiteral("starts another command");
    case '|':
        return QStringLiteral("sends the output to another command");
    case '&':
        return QStringLiteral("runs another command (&&, &)");
    case '>':
    case '<':
        return QStringLiteral("redirects into or out of a file");
    case '`':
        return QStringLiteral("runs the command between backticks");
    case '$':
        return QStringLiteral("expands a variable or runs a command ($(...))");
    case '\'':
    case '"':
    case '\\':
        return QStringLiteral("quotes or escapes text the check could not read");
    case '\r':
    case '\n':
        return QStringLiteral("ends the line, so the rest is another command");
    case '#':
        return QStringLiteral("starts a comment that hides the rest");
    default:
        return QStringLiteral("is not a character a plain read needs");
    }
}

bool characterAllowed(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           QByteArrayView("%._/:=,+- ").contains(c);
}

// Commands of U-Boot, CFE, RedBoot and a Linux shell that change memory, flash, the
// environment or the console, move data into memory, or start code.
const QHash<QByteArray, const char*>& refusedWords() {
    static const QHash<QByteArray, const char*> words = [] {
        QHash<QByteArray, const char*> w;
        const auto add = [&w](std::initializer_list<const char*> names, const char* why) {
            for (const char* name : names)
                w.insert(name, why);
        };
        add({"mw", "mm", "nm", "mwc", "sm", "mfill", "iopoke", "write_reg", "phy", "devmem",
             "setexpr", "mtest", "e", "f", "w", "ws", "wp"},
            "writes memory");
        add({"cp", "mcopy", "crc32", "unzip", "unlzma", "gunzip", "gzwrite"},
            "writes its result into memory");
        add({"erase",     "protect",      "flwrite",    "flash",       "fis",
             "raw_nor",   "raw_nand",     "i",          "flash_erase", "flash_eraseall",
             "flashcp",   "flash_unlock", "flash_lock", "nandwrite",   "mtd",
             "mtd_debug", "ubiformat",    "ubimkvol",   "ubirmvol",    "ubiupdatevol",
             "fatwrite",  "ext4write"},
            "writes or erases flash");
        add({"nand",     "sf",       "mmc",      "usb",  "ide",     "sata",  "scsi",
             "nvme",     "eeprom",   "i2c",      "spi",  "blk",     "ubi",   "ubifsload",
             "fatload",  "ext2load", "ext4load", "load", "loadb",   "loads", "loadx",
             "loady",    "loadm",    "tftpboot", "tftp", "tftpput", "dhcp",  "bootp",
             "rarpboot", "nfs",      "pxe",      "save"},
            "moves data between storage, the network and memory");
        add({"bootm", "bootz", "booti", "bootd", "boot", "bootelf", "bootvx", "bootefi", "bootflow",
             "bootmenu", "go", "exec", "r", "run", "source", "autoscr", "batch"},
            "starts code");
        add({"reset", "reboot", "halt", "poweroff", "shutdown", "init", "telinit"},
            "restarts or stops the box");
        add({"setenv", "saveenv", "env", "editenv", "askenv", "unsetenv", "fconfig", "fw_setenv",
             "nvram", "alias", "base", "b", "c", "a", "x", "ddr", "force"},
            "changes the box's settings");
        add({"baudrate", "channel", "cache", "ifconfig", "ip_address", "loop", "mdc"},
            "changes or takes over the console");
        add({"rm",       "mv",     "tee",   "truncate", "shred", "dd",      "sed",    "awk",
             "perl",     "python", "sh",    "bash",     "ash",   "eval",    "xargs",  "find",
             "sudo",     "su",     "kill",  "killall",  "pkill", "mount",   "umount", "chmod",
             "chown",    "ln",     "mkdir", "rmdir",    "touch", "install", "insmod", "rmmod",
             "modprobe", "sysctl", "mkfs",  "mke2fs",   "fdisk", "sfdisk",  "parted", "systemctl"},
            "is a shell command that can change the box");
        return w;
    }();
    return words;
}

// Commands that only display memory (or a file, for a shell); 400 is today's console's.
// Names that only suggest a read ("read", "peek") are not here: on U-Boot, read writes memory. A
// template's command must be one of them, or name one as its subcommand ("mem read", "busybox
// hexdump").
bool displaysMemory(const QByteArray& word) {
    static const QByteArrayList reads = {"400", "md", "md.b",  "md.w",    "md.l",    "md.q",
                                         "dm",  "db", "dh",    "dw",      "dump",    "hexdump",
                                         "xxd", "od", "mdump", "dumpmem", "memdump", "readmem"};
    return reads.contains(word);
}

// Under "mem", a subcommand that reads. Never a command of its own: U-Boot's read copies a
// block device into memory.
bool readsUnderMem(const QByteArray& word) {
    return word == "read" || word == "dump" || word == "display" || word == "md";
}

// "mw.l" is mw, "/sbin/reboot" is reboot: the console or shell runs the same command.
QByteArray commandWord(const QByteArray& word) {
    QByteArray w = word.toLower();
    if (const qsizetype slash = w.lastIndexOf('/'); slash >= 0)
        w = w.mid(slash + 1);
    if (refusedWords().contains(w) || displaysMemory(w))
        return w;
    if (const qsizetype dot = w.indexOf('.'); dot > 0)
        w = w.left(dot);
    return w;
}

QString refusalOfWord(const QByteArray& word) {
    const QByteArray command = commandWord(word);
    const auto found = refusedWords().constFind(command);
    if (found == refusedWords().constEnd())
        return {};
    return QStringLiteral("the command names \"%1\", which %2; only reads are sent to a box")
        .arg(QString::fromLatin1(command), QString::fromLatin1(found.value()));
}

// busybox runs the applet named next, like the applet itself.
bool isMultiplexer(const QByteArray& word) {
    return commandWord(word) == "busybox";
}

} // namespace

QString ReadOnlyRefusal(const QByteArray& command) {
    for (char c : command) {
        if (!characterAllowed(c))
            return QStringLiteral("the command holds \"%1\", which %2; only reads are sent")
                .arg(QString::fromLatin1(c > ' ' && c < 0x7f
                                             ? QByteArray(1, c)
                                             : QByteArray(1, c).toPercentEncoding()),
                     whyCharacterIsRefused(c));
    }
    const QByteArray simplified = command.simplified();
    if (simplified.isEmpty())
        return QStringLiteral("the command is empty: an empty line repeats the last command");
    const QByteArrayList words = simplified.split(' ');
    for (const QByteArray& word : words) {
        if (word.toLower().startsWith("of="))
            return QStringLiteral("the command names \"%1\": dd of= writes a file")
                .arg(QString::fromLatin1(word));
    }
    for (qsizetype i = 0; i < words.size(); ++i) {
        // Only the command word runs (and the applet after busybox): a path given to it is a
        // file it reads, and a single letter is an option's value ("od -A x").
        const bool runs = i == 0 || (i == 1 && isMultiplexer(words[0]));
        if (!runs && (words[i].contains('/') || words[i].size() == 1))
            continue;
        if (const QString why = refusalOfWord(words[i]); !why.isEmpty())
            return why;
    }
    const QByteArray verb = commandWord(words.first());
    const QByteArray subcommand = words.size() > 1 ? commandWord(words[1]) : QByteArray();
    // "mem read": a read named by its subcommand, only under a verb that is about memory; a
    // "read" under a storage verb (nand read, sf read) copies into memory and is refused above.
    const bool readSubcommand =
        ((verb == "mem" || verb == "memory") && readsUnderMem(subcommand)) ||
        (verb == "busybox" && displaysMemory(subcommand));
    if (displaysMemory(verb) || readSubcommand)
        return {};
    return QStringLiteral("\"%1\" is not a command known to only display memory; only reads "
                          "are sent to a box")
        .arg(QString::fromLatin1(words.first()));
}

} // namespace console
