#pragma once

#include "Wavelore/Publishing/RSSGenerator+Text.h"

#include <QByteArrayView>
#include <QMutex>
#include <QString>

#include <functional>
#include <list>
#include <memory>
#include <optional>

namespace Wavelore {

// The CDATA that publishers' long HTML notes are written as, kept between the writes of feed
// documents so that a write streams it instead of parsing megabytes of HTML again. It is kept in
// a file without a name in the program's cache folder, never in memory: the notes of a library
// would otherwise stay resident for the program's whole life, while a write reads them back
// from the system's file cache about as fast as from memory. The file goes when the program
// ends, however it ends. Where no such file can be made, nothing is kept and notes are cleaned
// at every write, as short ones are.
//
// At most `mostBytes` are kept (the least recently written go first). Any thread: the lock is
// held only while looking up or storing, never while bytes are read or written.
class KeptCDATA {
public:
    // What finds kept CDATA: the notes' length, two independent hashes of their text and the
    // address their relative links resolve against.
    struct Key {
        qsizetype length = 0;
        size_t hash = 0;
        size_t otherHash = 0;
        std::optional<QString> base;
        bool operator==(const Key&) const = default;
    };

    // `folder` names the folder the file is made in, asked when one is needed.
    KeptCDATA(qint64 mostBytes, std::function<QString()> folder);
    ~KeptCDATA();
    KeptCDATA(const KeptCDATA&) = delete;
    KeptCDATA& operator=(const KeptCDATA&) = delete;

    // Writes the CDATA kept for `key` into `writer`; false, with nothing written, when none is
    // kept or it could not be read back whole.
    bool write(const Key& key, RSSText::Writer& writer);
    // Keeps `cdata` for `key`, unless it is longer than all that may be kept.
    void keep(const Key& key, QByteArrayView cdata);

    // What is kept now, in bytes.
    qint64 keptBytes() const;

private:
    class File;
    struct Region;
    struct Entry {
        Key key;
        std::shared_ptr<const Region> region;
    };
    std::shared_ptr<File> currentFile(); // with m_mutex held
    void dropOldest();                   // with m_mutex held

    const qint64 m_mostBytes;
    const std::function<QString()> m_folder;
    mutable QMutex m_mutex;
    std::list<Entry> m_entries; // most recently written first
    qint64 m_bytes = 0;
    std::shared_ptr<File> m_file;
    bool m_failureLogged = false;
};

} // namespace Wavelore
