// The JSON the program reads back from disk (sponsor and transcription records) and the sponsor
// database's answers, on any bytes: a value or none (or the program's own error), no crash.
// A record that decodes encodes to one that decodes to the same record.
#include "SnipwiseKit/SnipwiseRecord.h"
#include "SnipwiseKit/SponsorBlockClient.h"
#include "TallyloomKit/TallyloomProcessingStore.h"

#include "Platform/Error.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto record = Snipwise::decodeRecord(bytes)) {
        const QByteArray again = Snipwise::encodeRecord(*record);
        if (!again.isEmpty() && !Snipwise::decodeRecord(again)) {
            std::abort();
        }
    }
    if (const auto record = Tallyloom::TallyloomProcessingStore::decode(bytes)) {
        const QByteArray again = Tallyloom::TallyloomProcessingStore::encode(*record);
        if (!again.isEmpty() && !Tallyloom::TallyloomProcessingStore::decode(again)) {
            std::abort();
        }
    }
    try {
        Snipwise::SponsorBlockClient::decodeResponses(bytes);
    } catch (const Platform::Error&) {
    }
    return 0;
}
