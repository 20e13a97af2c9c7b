#include "Wavelore/Publishing/LocalPodcastServer.h"

#include "Wavelore/Support/TextHelpers.h"
#include "Wavelore/Storage/MimeTypes.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <array>
#include <cerrno>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Wavelore {

namespace {

const QByteArray kOK = QByteArrayLiteral("200 OK");
const QByteArray kPartialContent = QByteArrayLiteral("206 Partial Content");
const QByteArray kNotModified = QByteArrayLiteral("304 Not Modified");
const QByteArray kNotFound = QByteArrayLiteral("404 Not Found");
const QByteArray kMethodNotAllowed = QByteArrayLiteral("405 Method Not Allowed");
const QByteArray kInternalError = QByteArrayLiteral("500 Internal Server Error");

using HeaderList = LocalPodcastServer::HeaderList;
using Response = LocalPodcastServer::Response;

void setHeader(HeaderList& headers, const QByteArray& name, const QByteArray& value)
{
    for (auto& [existing, existingValue] : headers) {
        if (existing.compare(name, Qt::CaseInsensitive) == 0) {
            existingValue = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

bool hasHeader(const HeaderList& headers, const QByteArray& name)
{
    return std::any_of(headers.begin(), headers.end(),
                       [&name](const auto& header) { return header.first.compare(name, Qt::CaseInsensitive) == 0; });
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Strict percent-decoding: none for a malformed escape or bytes that are not UTF-8.
std::optional<QString> percentDecoded(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    QByteArray decoded;
    decoded.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '%') {
            decoded.append(bytes[i]);
            continue;
        }
        if (i + 2 >= bytes.size()) {
            return std::nullopt;
        }
        const int high = hexValue(bytes[i + 1]);
        const int low = hexValue(bytes[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        decoded.append(static_cast<char>(high * 16 + low));
        i += 2;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString result = decoder(decoded);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return result;
}

// Tabs are let through: older libraries hold media named after titles that had one.
bool hasControlCharacter(const QString& text)
{
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return (c.unicode() < 0x20 && c != u'\t') || c.unicode() == 0x7F; });
}

// An optional "+" and decimal digits, nothing else; none also when the value overflows.
std::optional<qint64> decimalValue(QStringView text)
{
    if (text.startsWith(u'+')) {
        text = text.mid(1);
    }
    if (text.isEmpty()) {
        return std::nullopt;
    }
    qint64 value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        const int digit = c.unicode() - u'0';
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

QString trimmedBlanksAndTabs(QStringView text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && (text[start] == u' ' || text[start] == u'\t')) {
        ++start;
    }
    while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t')) {
        --end;
    }
    return text.mid(start, end - start).toString();
}

// "HHHHHHHH-HHH.xml" with upper-case hexadecimal digits: the name of a feed document.
bool isFeedDocumentName(QStringView name)
{
    if (name.size() != 16 || !name.endsWith(QLatin1String(".xml")) || name[8] != u'-') {
        return false;
    }
    for (qsizetype i = 0; i < 12; ++i) {
        const QChar c = name[i];
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
        if (i != 8 && !hex) {
            return false;
        }
    }
    return true;
}

// A resumed download sends the validator of the copy it holds; when the file has changed since,
// a range of the new file would splice old and new bytes, so the whole body goes instead.
// Entity tags compare strongly (a weak tag never matches). A date names a whole second, and a
// file written, fetched and rewritten within that second keeps it: the date only tells the file
// apart once the file has stood unmodified for a second before this answer, so a date matches
// exactly and only then.
bool rangeStillApplies(const QHash<QString, QString>& headers, const QByteArray& etag, const QByteArray& lastModified,
                       qint64 modifiedNs, const QDateTime& now)
{
    const auto validator = headers.constFind(QStringLiteral("if-range"));
    if (validator == headers.constEnd()) {
        return true;
    }
    if (*validator == QLatin1StringView(etag)) {
        return true;
    }
    constexpr qint64 kSecondNs = 1'000'000'000;
    const bool dateIsStrong = modifiedNs <= now.toMSecsSinceEpoch() * 1'000'000 - kSecondNs;
    return dateIsStrong && *validator == QLatin1StringView(lastModified);
}

// A descriptor owned while a file is looked up.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int descriptor) : m_descriptor(descriptor) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : m_descriptor(std::exchange(other.m_descriptor, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_descriptor = std::exchange(other.m_descriptor, -1);
        }
        return *this;
    }
    int get() const { return m_descriptor; }
    bool isOpen() const { return m_descriptor >= 0; }
    int release() { return std::exchange(m_descriptor, -1); }
    void reset()
    {
        if (m_descriptor >= 0) {
            ::close(m_descriptor);
        }
        m_descriptor = -1;
    }

private:
    int m_descriptor = -1;
};

// Where the system says an open file or folder is now; none when it cannot tell (no /proc). A
// file removed meanwhile is named by where it was.
std::optional<QString> currentPath(int descriptor, const struct stat& status)
{
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(descriptor);
    std::array<char, 4096> target;
    const ssize_t length = ::readlink(link.constData(), target.data(), target.size());
    if (length <= 0 || size_t(length) >= target.size() || target[0] != '/') {
        return std::nullopt;
    }
    QByteArray path(target.data(), length);
    const QByteArray removed = QByteArrayLiteral(" (deleted)");
    if (status.st_nlink == 0 && path.endsWith(removed)) {
        path.chop(removed.size());
    }
    return QFile::decodeName(path);
}

struct FileLookup {
    enum class Result { file, notAFile, unreadable };
    Result result = Result::notAFile;
    struct stat status {};
    std::shared_ptr<const LocalPodcastServer::OpenFile> file; // none when it could not be opened
    QString relativePath; // where the file stands below the root
    QString path;         // the same from the root with every link resolved
};

FileLookup notAFile()
{
    return FileLookup{};
}

FileLookup unreadable()
{
    FileLookup lookup;
    lookup.result = FileLookup::Result::unreadable;
    return lookup;
}

// The library's root folder, open, and its path with every link resolved, ending in "/".
struct Root {
    Descriptor folder;
    QString canonical;
    QString configured; // the folder as the program names it, ending in "/"
};

Descriptor openRootFolder(const QString& rootDirectory)
{
    return Descriptor(::open(QFile::encodeName(rootDirectory).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// The root's path with every link resolved, ending in "/"; none when it cannot be told.
std::optional<QString> canonicalRootPath(const Descriptor& folder, const QString& rootDirectory)
{
    struct stat status {};
    if (::fstat(folder.get(), &status) != 0) {
        return std::nullopt;
    }
    QString canonical = currentPath(folder.get(), status).value_or(QFileInfo(rootDirectory).canonicalFilePath());
    if (canonical.isEmpty()) {
        return std::nullopt;
    }
    if (!canonical.endsWith(QLatin1Char('/'))) {
        canonical += QLatin1Char('/');
    }
    return canonical;
}

std::optional<Root> describeRoot(Descriptor folder, const QString& rootDirectory)
{
    Root root;
    const std::optional<QString> canonical = canonicalRootPath(folder, rootDirectory);
    if (!canonical) {
        return std::nullopt;
    }
    root.folder = std::move(folder);
    root.canonical = *canonical;
    root.configured = QDir::cleanPath(QDir(rootDirectory).absolutePath());
    if (!root.configured.endsWith(QLatin1Char('/'))) {
        root.configured += QLatin1Char('/');
    }
    return root;
}

qint64 nanoseconds(const struct timespec& time)
{
    return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

qint64 modifiedNs(const struct stat& status)
{
    return nanoseconds(status.st_mtim);
}

// What tells whether a file's bytes may have changed: its size, its modification time and its
// change time (nanoseconds since 1970). A writer may put the modification time back after an
// edit (a tagger keeping file times, touch -r); the change time moves on every write and nobody
// can set it back.
struct FileStamp {
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const struct stat& status)
{
    return {qint64(status.st_size), nanoseconds(status.st_mtim), nanoseconds(status.st_ctim)};
}

// What was opened: a regular file in the served set, with the descriptor its answer is sent
// from. Unless the system already kept the lookup below the root, the descriptor's own location
// is checked where the system tells it, so a folder moved out of the library while the path was
// being followed does not take the answer with it.
FileLookup servedFile(const QString& canonicalRoot, Descriptor descriptor, const struct stat& status,
                      const QString& relativePath, bool placeChecked = false)
{
    if (!S_ISREG(status.st_mode) || !LocalPodcastServer::isServedPath(relativePath)) {
        return notAFile();
    }
    FileLookup lookup;
    lookup.status = status;
    lookup.relativePath = relativePath;
    lookup.path = canonicalRoot + relativePath;
    if (descriptor.isOpen()) {
        if (!placeChecked) {
            if (const std::optional<QString> path = currentPath(descriptor.get(), status)) {
                if (!path->startsWith(canonicalRoot) ||
                    !LocalPodcastServer::isServedPath(path->mid(canonicalRoot.size()))) {
                    return notAFile();
                }
            }
        }
        lookup.file = std::make_shared<const LocalPodcastServer::OpenFile>(descriptor.release(), status);
    }
    lookup.result = FileLookup::Result::file;
    return lookup;
}

constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// Most requests name a file reached through no link at all. The system then opens it below the
// root in one step, refusing any link on the way and checking that what it opened lies below
// the root when it is done, so the name asked for is where the file stands and nothing more is
// asked of the system. None when a link stands on the way (or without the facility): the path
// is then followed as the links lead.
std::optional<FileLookup> openWithoutLinks(const Descriptor& folder, const QString& canonicalRoot,
                                           const QString& relativePath)
{
#ifdef SYS_openat2
    open_how how{};
    how.flags = kReadFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    Descriptor descriptor(
        int(::syscall(SYS_openat2, folder.get(), QFile::encodeName(relativePath).constData(), &how, sizeof how)));
    if (!descriptor.isOpen()) {
        // Nothing of that name, through names alone; a link would have said ELOOP.
        if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) {
            return notAFile();
        }
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(descriptor.get(), &status) != 0) {
        return unreadable();
    }
    return servedFile(canonicalRoot, std::move(descriptor), status, relativePath, true);
#else
    Q_UNUSED(folder);
    Q_UNUSED(canonicalRoot);
    Q_UNUSED(relativePath);
    return std::nullopt;
#endif
}

// Opens the path in one step where the system can keep the whole lookup below the root itself.
// It refuses a path through any absolute link, and gives none then, or without the facility;
// the path is then followed one step at a time.
std::optional<FileLookup> openBeneath(const Root& root, const QString& relativePath)
{
#ifdef SYS_openat2
    open_how how{};
    how.flags = kReadFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    Descriptor descriptor(int(
        ::syscall(SYS_openat2, root.folder.get(), QFile::encodeName(relativePath).constData(), &how, sizeof how)));
    struct stat status {};
    if (!descriptor.isOpen() || ::fstat(descriptor.get(), &status) != 0) {
        return std::nullopt;
    }
    // A relative link may lead to a file below the root that is not served (the store).
    const std::optional<QString> path = currentPath(descriptor.get(), status);
    if (!path) {
        return std::nullopt;
    }
    if (!path->startsWith(root.canonical)) {
        return notAFile();
    }
    return servedFile(root.canonical, std::move(descriptor), status, path->mid(root.canonical.size()), true);
#else
    Q_UNUSED(root);
    Q_UNUSED(relativePath);
    return std::nullopt;
#endif
}

// Follows the path from the root one name at a time, never letting the system follow a link:
// each link is read and its target followed the same way, and one that leads out of the root
// ends the lookup. Every step opens the name in the folder already open, so what is checked is
// what is opened, whatever is renamed meanwhile.
FileLookup openStepByStep(const Root& root, const QString& relativePath)
{
    constexpr int kMaxLinks = 40;
    std::vector<Descriptor> folders;
    folders.emplace_back(::fcntl(root.folder.get(), F_DUPFD_CLOEXEC, 0));
    if (!folders.back().isOpen()) {
        return unreadable();
    }
    QStringList names; // of the open folders below the root
    QStringList pending = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    int links = 0;

    // Puts a link's target in front of what is still to follow; false when it leaves the root.
    const auto followLink = [&](const Descriptor& link) {
        std::array<char, 4096> target;
        const ssize_t length = ::readlinkat(link.get(), "", target.data(), target.size());
        if (length <= 0 || size_t(length) >= target.size() || ++links > kMaxLinks) {
            return false;
        }
        QString text = QFile::decodeName(QByteArray(target.data(), length));
        if (text.startsWith(QLatin1Char('/'))) {
            const QString cleaned = QDir::cleanPath(text) + QLatin1Char('/');
            const QString* inside = cleaned.startsWith(root.canonical)    ? &root.canonical
                                    : cleaned.startsWith(root.configured) ? &root.configured
                                                                          : nullptr;
            if (!inside) {
                return false;
            }
            text = cleaned.mid(inside->size());
            folders.resize(1);
            names.clear();
        }
        pending = text.split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
        return true;
    };

    while (!pending.isEmpty()) {
        const QString name = pending.takeFirst();
        if (name == QLatin1String(".")) {
            continue;
        }
        if (name == QLatin1String("..")) {
            if (names.isEmpty()) {
                return notAFile();
            }
            folders.pop_back();
            names.removeLast();
            continue;
        }
        const QByteArray encoded = QFile::encodeName(name);
        const int folder = folders.back().get();
        if (pending.isEmpty()) {
            Descriptor file(::openat(folder, encoded.constData(), kReadFlags | O_NOFOLLOW));
            struct stat status {};
            if (file.isOpen()) {
                if (::fstat(file.get(), &status) != 0) {
                    return unreadable();
                }
                return servedFile(root.canonical, std::move(file), status,
                                  (names + QStringList{name}).join(QLatin1Char('/')));
            }
            const int error = errno;
            if (::fstatat(folder, encoded.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
                // A name too long for the file system names nothing, like a missing one.
                return errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG ? notAFile() : unreadable();
            }
            if (!S_ISLNK(status.st_mode)) {
                // There, but not readable: its head goes without a body.
                return error == ELOOP ? notAFile()
                                      : servedFile(root.canonical, Descriptor(), status,
                                                   (names + QStringList{name}).join(QLatin1Char('/')));
            }
        }
        Descriptor entry(::openat(folder, encoded.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat status {};
        if (!entry.isOpen() || ::fstat(entry.get(), &status) != 0) {
            return notAFile();
        }
        if (S_ISLNK(status.st_mode)) {
            if (!followLink(entry)) {
                return notAFile();
            }
            if (pending.isEmpty()) {
                return notAFile(); // a link to the root itself
            }
            continue;
        }
        if (!S_ISDIR(status.st_mode) || pending.isEmpty()) {
            return notAFile();
        }
        folders.push_back(std::move(entry));
        names.append(name);
    }
    return notAFile();
}

// Opens the file once, so the head and the body describe the same bytes, and so what is sent is
// what was checked: a regular file in the served set, reached without leaving the root, links
// included. A file that exists but cannot be opened still gets its head (from its attributes)
// and no body. Opening does not wait for anything (a pipe with the name of a media file is not
// a file).
FileLookup lookUpFileBelow(const Descriptor& heldFolder, const QString& heldCanonical, const QString& rootDirectory,
                           const QString& relativePath)
{
    if (std::optional<FileLookup> opened = openWithoutLinks(heldFolder, heldCanonical, relativePath)) {
        return std::move(*opened);
    }
    Descriptor folder(::fcntl(heldFolder.get(), F_DUPFD_CLOEXEC, 0));
    if (!folder.isOpen()) {
        return unreadable();
    }
    const std::optional<Root> root = describeRoot(std::move(folder), rootDirectory);
    if (!root) {
        return notAFile();
    }
    if (std::optional<FileLookup> opened = openBeneath(*root, relativePath)) {
        return std::move(*opened);
    }
    return openStepByStep(*root, relativePath);
}

// The root folder stays open on each answering thread while the folder at its path is the same
// one: asking that of the path is one system call, where opening and closing the folder for every
// answer took two. Its path with the links resolved is taken when it is opened: only told with
// the answer (where its file lies), never used to decide what is served.
FileLookup lookUpFile(const QString& rootDirectory, const QString& relativePath)
{
    thread_local QString heldFor;
    thread_local Descriptor held;
    thread_local std::pair<dev_t, ino_t> heldIdentity;
    thread_local QString heldCanonical;
    const QByteArray encodedRoot = QFile::encodeName(rootDirectory);
    struct stat status {};
    if (::stat(encodedRoot.constData(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return notAFile();
    }
    const std::pair<dev_t, ino_t> identity{status.st_dev, status.st_ino};
    if (!held.isOpen() || heldFor != rootDirectory || heldIdentity != identity) {
        held = openRootFolder(rootDirectory);
        struct stat opened {};
        if (!held.isOpen() || ::fstat(held.get(), &opened) != 0) {
            held.reset();
            return notAFile();
        }
        heldFor = rootDirectory;
        heldIdentity = {opened.st_dev, opened.st_ino};
        heldCanonical.clear();
    }
    if (heldCanonical.isEmpty()) {
        heldCanonical = canonicalRootPath(held, rootDirectory).value_or(QString());
    }
    return lookUpFileBelow(held, heldCanonical, rootDirectory, relativePath);
}

QDateTime modificationTime(const struct stat& status)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1'000'000,
                                          Qt::UTC);
}

// Size and whole seconds of the modification time: cheap, and enough for media, which is
// written once and replaced as a new file.
QByteArray sizeAndTimeTag(const struct stat& status)
{
    return '"' + QByteArray::number(qint64(status.st_size)) + '-' + QByteArray::number(qint64(status.st_mtim.tv_sec)) +
           '"';
}

// A digest of the bytes themselves: a feed document is rewritten whenever the library or the
// server's address changes, sometimes within the same second and at the same length, and a
// client holding the old tag must never be told that its copy is current. Each thread keeps the
// digests of the documents it has served, keyed by everything a rewrite changes (a replaced
// document is a new file; a write in place moves its change time).
std::optional<QByteArray> contentTag(int descriptor, const struct stat& status)
{
    const std::array<qint64, 7> identity{qint64(status.st_dev),         qint64(status.st_ino),
                                         qint64(status.st_size),        qint64(status.st_mtim.tv_sec),
                                         qint64(status.st_mtim.tv_nsec), qint64(status.st_ctim.tv_sec),
                                         qint64(status.st_ctim.tv_nsec)};
    const QByteArray key(reinterpret_cast<const char*>(identity.data()), sizeof identity);
    thread_local QHash<QByteArray, QByteArray> known;
    if (const auto found = known.constFind(key); found != known.constEnd()) {
        return *found;
    }
    QCryptographicHash digest(QCryptographicHash::Sha256);
    std::array<char, 65536> buffer;
    for (off_t offset = 0;;) {
        const ssize_t count = ::pread(descriptor, buffer.data(), buffer.size(), offset);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return std::nullopt;
        }
        if (count == 0) {
            break;
        }
        digest.addData(QByteArrayView(buffer.data(), count));
        offset += count;
    }
    if (known.size() >= 256) {
        known.clear();
    }
    const QByteArray tag = '"' + digest.result().left(16).toHex() + '"';
    known.insert(key, tag);
    return tag;
}

QByteArray entityTag(const FileLookup& file, bool isFeedDocument)
{
    if (isFeedDocument && file.file) {
        if (const std::optional<QByteArray> tag = contentTag(file.file->descriptor(), file.status)) {
            return *tag;
        }
    }
    return sizeAndTimeTag(file.status);
}

Response notFound()
{
    return LocalPodcastServer::inlineResponse(kNotFound, QByteArrayLiteral("Not found"),
                                              QByteArrayLiteral("text/plain"));
}

Response withoutBody(Response response, qsizetype bodySize)
{
    response.bytes.chop(bodySize);
    return response;
}

} // namespace

LocalPodcastServer::OpenFile::OpenFile(int descriptor, const struct stat& status)
    : m_descriptor(descriptor), m_status(status)
{
}

LocalPodcastServer::OpenFile::~OpenFile()
{
    ::close(m_descriptor);
}

// A moved change time says the bytes may have changed: a write moves it, and a writer that puts
// the modification time back leaves nothing else to tell the write by. A new mode, owner, link
// or name moves it too, but says nothing of a write that came under the same change time (rsync
// --inplace writes the bytes, then gives the file its source's times and mode), so none of them
// proves the bytes kept.
bool LocalPodcastServer::OpenFile::changedSinceOpened() const
{
    struct stat status {};
    if (::fstat(m_descriptor, &status) != 0) {
        return true;
    }
    return stampOf(status) != stampOf(m_status);
}

QByteArray LocalPodcastServer::responseHead(const QByteArray& status, const QByteArray& contentType, HeaderList headers)
{
    setHeader(headers, QByteArrayLiteral("Content-Type"), contentType);
    setHeader(headers, QByteArrayLiteral("Connection"), QByteArrayLiteral("close"));
    setHeader(headers, QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-cache"));
    // Every answer tells when it was made, which is what a client weighs Last-Modified against.
    if (!hasHeader(headers, QByteArrayLiteral("Date"))) {
        setHeader(headers, QByteArrayLiteral("Date"),
                  httpDateFormatter().string(QDateTime::currentDateTimeUtc()).toLatin1());
    }
    QByteArray head = QByteArrayLiteral("HTTP/1.1 ") + status;
    for (const auto& [name, value] : headers) {
        head += "\r\n" + name + ": " + value;
    }
    head += "\r\n\r\n";
    return head;
}

LocalPodcastServer::Response LocalPodcastServer::inlineResponse(const QByteArray& status, const QByteArray& body,
                                                                const QByteArray& contentType, HeaderList headers)
{
    if (!hasHeader(headers, QByteArrayLiteral("Content-Length"))) {
        setHeader(headers, QByteArrayLiteral("Content-Length"), QByteArray::number(body.size()));
    }
    Response response;
    response.kind = Response::Kind::inlineBytes;
    response.bytes = responseHead(status, contentType, std::move(headers)) + body;
    return response;
}

QHash<QString, QString> LocalPodcastServer::parseHeaders(const QStringList& lines)
{
    QHash<QString, QString> headers;
    for (const QString& line : lines) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0) {
            continue;
        }
        headers.insert(trimmedBlanksAndTabs(QStringView(line).left(colon)).toLower(),
                       trimmedBlanksAndTabs(QStringView(line).mid(colon + 1)));
    }
    return headers;
}

bool LocalPodcastServer::isNotModified(const QHash<QString, QString>& headers, const QByteArray& etag,
                                       const QDateTime& lastModified)
{
    if (const auto noneMatch = headers.constFind(QStringLiteral("if-none-match")); noneMatch != headers.constEnd()) {
        const QString tag = QString::fromLatin1(etag);
        for (const QString& piece : noneMatch->split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            if (trimmedBlanksAndTabs(piece) == tag) {
                return true;
            }
        }
        return false;
    }
    if (const auto since = headers.constFind(QStringLiteral("if-modified-since")); since != headers.constEnd()) {
        const std::optional<QDateTime> date = httpDateFormatter().date(*since);
        return date && lastModified <= date->addSecs(1);
    }
    return false;
}

std::optional<std::pair<qint64, qint64>> LocalPodcastServer::parseRange(const QString& line, qint64 size)
{
    // Only byte ranges exist for files; a range in another unit is ignored, and the client gets
    // the whole body.
    const QString field = trimmedBlanksAndTabs(QStringView(line).mid(line.indexOf(QLatin1Char(':')) + 1));
    const QLatin1StringView unit("bytes=");
    if (!field.startsWith(unit, Qt::CaseInsensitive) || field.indexOf(QLatin1Char('='), unit.size()) >= 0) {
        return std::nullopt;
    }
    const QStringList pieces = field.mid(unit.size()).split(QLatin1Char('-'));
    if (pieces.size() != 2) {
        return std::nullopt;
    }
    if (!pieces[0].isEmpty()) {
        const std::optional<qint64> start = decimalValue(pieces[0]);
        if (!start) {
            return std::nullopt;
        }
        const std::optional<qint64> last = pieces[1].isEmpty() ? std::nullopt : decimalValue(pieces[1]);
        const qint64 lastPosition = last.value_or(size - 1);
        if (*start < 0 || *start >= size || lastPosition < *start) {
            return std::nullopt;
        }
        const qint64 end = lastPosition >= size - 1 ? size : lastPosition + 1;
        return std::make_pair(*start, end);
    }
    const std::optional<qint64> count = decimalValue(pieces[1]);
    if (!count || *count <= 0 || size <= 0) {
        return std::nullopt;
    }
    return std::make_pair(size - std::min(*count, size), size);
}

QString LocalPodcastServer::requestPath(const QString& target)
{
    QString beforeQuery = target.left(target.indexOf(QLatin1Char('?')));
    // A proxy-style target ("http://host:port/path") names the same resource as its path.
    for (const QLatin1StringView scheme : {QLatin1StringView("http://"), QLatin1StringView("https://")}) {
        if (beforeQuery.startsWith(scheme, Qt::CaseInsensitive)) {
            const qsizetype pathStart = beforeQuery.indexOf(QLatin1Char('/'), scheme.size());
            beforeQuery = pathStart < 0 ? QString() : beforeQuery.mid(pathStart);
            break;
        }
    }
    const QString decoded = percentDecoded(beforeQuery).value_or(beforeQuery);
    // Only the pieces that step through the tree go; dots inside a name ("The End..mp3") are
    // part of it. The canonical-path check still keeps every answer inside the served set.
    QStringList pieces;
    for (const QString& piece : decoded.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (piece != QLatin1String(".") && piece != QLatin1String("..")) {
            pieces.append(piece);
        }
    }
    return pieces.join(QLatin1Char('/'));
}

bool LocalPodcastServer::isServedPath(const QString& relativePath)
{
    if (relativePath.isEmpty() || hasControlCharacter(relativePath)) {
        return false;
    }
    if (relativePath.startsWith(QLatin1String("Feeds/"))) {
        return relativePath.size() > 6;
    }
    return isFeedDocumentName(relativePath);
}

LocalPodcastServer::Response LocalPodcastServer::response(const QString& rootDirectory, const QString& requestText)
{
    const QStringList lines = requestText.split(QLatin1String("\r\n"));
    const QStringList requestLine = lines.front().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (requestLine.size() < 2 || (requestLine[0] != QLatin1String("GET") && requestLine[0] != QLatin1String("HEAD"))) {
        return inlineResponse(kMethodNotAllowed, {}, QByteArrayLiteral("application/octet-stream"),
                              {{QByteArrayLiteral("Content-Length"), QByteArrayLiteral("0")}});
    }
    const bool isGet = requestLine[0] == QLatin1String("GET");
    const auto answer = [isGet](Response response, qsizetype bodySize) {
        return isGet ? response : withoutBody(std::move(response), bodySize);
    };

    const QString path = requestPath(requestLine[1]);
    if (path.isEmpty()) {
        const QByteArray body = QByteArrayLiteral("Wavelore Local Podcast Server");
        return answer(inlineResponse(kOK, body, QByteArrayLiteral("text/plain; charset=utf-8")), body.size());
    }
    const QByteArray notFoundBody = QByteArrayLiteral("Not found");
    if (!isServedPath(path)) {
        return answer(notFound(), notFoundBody.size());
    }
    // Links are followed, but only to a file that is itself in the served set.
    const FileLookup file = lookUpFile(rootDirectory, path);
    if (file.result == FileLookup::Result::notAFile) {
        return answer(notFound(), notFoundBody.size());
    }
    if (file.result == FileLookup::Result::unreadable) {
        const QByteArray body = QByteArrayLiteral("Cannot stat file");
        return answer(inlineResponse(kInternalError, body, QByteArrayLiteral("text/plain")), body.size());
    }

    const QByteArray contentType = mimeTypeForFileName(path).toUtf8();
    const qint64 size = file.status.st_size;
    const QDateTime modified = modificationTime(file.status);
    const QByteArray etag = entityTag(file, isFeedDocumentName(file.relativePath));
    // A file time after the answer (a clock once set wrong, a file from a device that was) is
    // told as the time of the answer: Last-Modified never lies after the answer's Date. The
    // conditions compare the file's own time, so such a file is never called unmodified since a
    // time it was told.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QByteArray lastModified = httpDateFormatter().string(std::min(modified, now)).toLatin1();
    HeaderList headers{{QByteArrayLiteral("Date"), httpDateFormatter().string(now).toLatin1()},
                       {QByteArrayLiteral("ETag"), etag},
                       {QByteArrayLiteral("Last-Modified"), lastModified},
                       {QByteArrayLiteral("Accept-Ranges"), QByteArrayLiteral("bytes")}};

    const QHash<QString, QString> parsedHeaders = parseHeaders(lines);
    if (isNotModified(parsedHeaders, etag, modified)) {
        headers.emplace_back(QByteArrayLiteral("Content-Length"), QByteArrayLiteral("0"));
        return inlineResponse(kNotModified, {}, contentType, std::move(headers));
    }

    Response response;
    response.kind = Response::Kind::file;
    response.filePath = file.path;
    response.openFile = file.file;
    response.sendsBody = isGet;
    const auto rangeLine = std::find_if(lines.begin(), lines.end(), [](const QString& line) {
        return line.startsWith(QLatin1String("range:"), Qt::CaseInsensitive);
    });
    const bool rangeApplies =
        rangeLine != lines.end() && rangeStillApplies(parsedHeaders, etag, lastModified, modifiedNs(file.status), now);
    const std::optional<std::pair<qint64, qint64>> span = rangeApplies ? parseRange(*rangeLine, size) : std::nullopt;
    if (span) {
        response.start = span->first;
        response.end = span->second;
        headers.emplace_back(QByteArrayLiteral("Content-Range"), "bytes " + QByteArray::number(span->first) + '-' +
                                                                     QByteArray::number(span->second - 1) + '/' +
                                                                     QByteArray::number(size));
        headers.emplace_back(QByteArrayLiteral("Content-Length"), QByteArray::number(span->second - span->first));
        response.bytes = responseHead(kPartialContent, contentType, std::move(headers));
        return response;
    }
    response.start = 0;
    response.end = size;
    headers.emplace_back(QByteArrayLiteral("Content-Length"), QByteArray::number(size));
    response.bytes = responseHead(kOK, contentType, std::move(headers));
    return response;
}

} // namespace Wavelore
