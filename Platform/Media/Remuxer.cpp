/*
 * Copies packets from one or more inputs into a single container without decoding them. remux()
 * opens the inputs, creates an output stream for each chosen input stream and records the pair in
 * a StreamMap; writeAll() then merges the sources by time, holding at most one packet of each read
 * ahead. The header has to be written before any packet, since the muxer may settle on other time
 * bases that the packets are then converted to. Errors unwind to remux(), which removes the output
 * if it had been opened.
 */
#include "Platform/Media/Remuxer.h"

#include "Platform/Error.h"
#include "Platform/Media/FFmpeg.h"
#include "Platform/Media/MediaInput.h"

#include <QFile>
#include <QFileInfo>

#include <limits>
#include <new>

namespace Platform::Media {

namespace {

// Ties an input stream to its copy. firstDts is in the input's time base and keeps its unshifted
// value, as the duration limit is measured from it.
struct StreamMap {
    int inputStream = -1;
    AVStream* output = nullptr;
    int64_t firstDts = AV_NOPTS_VALUE;
};

// An input and its read-ahead: pending holds a packet to write only while hasPending is set, and
// finished stays set once reading has ended.
struct Source {
    MediaInput input;
    std::vector<StreamMap> maps;
    PacketPtr pending = makePacket();
    bool hasPending = false;
    bool finished = false;
    int64_t startTime = 0; // subtracted from every timestamp (AV_TIME_BASE units)
};

[[noreturn]] void fail(const QString& outputPath, const QString& what, int code)
{
    throw outputError(code, QStringLiteral("Could not write %1: %2 (%3)")
                                .arg(QFileInfo(outputPath).fileName(), what, errorString(code)));
}

// Null means that the stream is not copied; remux() uses that to discard streams and fill() to
// drop their packets.
StreamMap* mapFor(Source& source, int streamIndex)
{
    for (auto& map : source.maps) {
        if (map.inputStream == streamIndex) {
            return &map;
        }
    }
    return nullptr;
}

// Reads the next packet of a selected stream into source.pending.
void fill(Source& source)
{
    // Does nothing while a packet is waiting, so writeAll() can call it for each source in every
    // round.
    while (!source.hasPending && !source.finished) {
        const int read = av_read_frame(source.input.context(), source.pending.get());
        if (read < 0) {
            source.finished = true;
            return;
        }
        if (mapFor(source, source.pending->stream_index)) {
            source.hasPending = true;
        } else {
            // The packet is reused for the next read, so its data is released first.
            av_packet_unref(source.pending.get());
        }
    }
}

// The packet's place on the shared timeline, used only to choose between sources. At a time base
// of 1/90000, a dts of 900000 with a startTime of 9000000 gives 10 - 9 = 1 second. A packet
// without any timestamp counts as 0.
double packetSeconds(const Source& source)
{
    const AVPacket* packet = source.pending.get();
    const AVStream* stream = source.input.context()->streams[packet->stream_index];
    const int64_t ts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
    return ts == AV_NOPTS_VALUE ? 0.0 : double(ts) * av_q2d(stream->time_base) - double(source.startTime) / AV_TIME_BASE;
}

void shiftTimestamps(AVPacket* packet, const AVStream* stream, int64_t startTime)
{
    if (startTime == 0) {
        return;
    }
    // startTime is in microseconds and the packet in stream ticks: 1400000 becomes 126000 at
    // 1/90000. Taking the same amount from pts and dts keeps their distance.
    const int64_t shift = av_rescale_q(startTime, AV_TIME_BASE_Q, stream->time_base);
    if (packet->pts != AV_NOPTS_VALUE) {
        packet->pts -= shift;
    }
    if (packet->dts != AV_NOPTS_VALUE) {
        packet->dts -= shift;
    }
}

void copySideData(const AVStream* from, AVStream* to)
{
    for (int i = 0; i < from->nb_side_data; ++i) {
        const AVPacketSideData& data = from->side_data[i];
        uint8_t* copy = av_stream_new_side_data(to, data.type, data.size);
        if (copy) {
            memcpy(copy, data.data, data.size);
        }
    }
}

// Merges the sources by always writing the earliest pending packet. With video waiting at 0.040 s
// and audio at 0.021 s, the audio goes first; if its next packet is at 0.043 s, the video follows.
void writeAll(std::vector<Source>& sources, AVFormatContext* output, const QString& outputPath,
              const RemuxOptions& options)
{
    for (;;) {
        if (options.token && options.token->isCancelled()) {
            throw Error::cancelled();
        }
        Source* next = nullptr;
        double nextTime = std::numeric_limits<double>::infinity();
        for (auto& source : sources) {
            fill(source);
            // The strict comparison gives a tie to the source listed first.
            if (source.hasPending && packetSeconds(source) < nextTime) {
                next = &source;
                nextTime = packetSeconds(source);
            }
        }
        // After the fills, no candidate means that every source has ended.
        if (!next) {
            return;
        }
        AVPacket* packet = next->pending.get();
        StreamMap* map = mapFor(*next, packet->stream_index);
        const AVStream* inStream = next->input.context()->streams[packet->stream_index];
        const int64_t ts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        // Must be taken before the shift below, so that it compares with later packets as they are
        // read.
        if (map->firstDts == AV_NOPTS_VALUE && ts != AV_NOPTS_VALUE) {
            map->firstDts = ts;
        }
        bool keep = true;
        // Packets past the limit are dropped one by one instead of ending the loop, since other
        // streams, or reordered video frames, may still have earlier ones. With firstDts 126000 at
        // 1/90000 and a limit of 10 s, a pts of 990000 is 9.6 s in and stays, while 1116000 is 11
        // s in and goes.
        if (options.maxDurationSeconds && packet->pts != AV_NOPTS_VALUE && map->firstDts != AV_NOPTS_VALUE) {
            const double start = double(packet->pts - map->firstDts) * av_q2d(inStream->time_base);
            keep = start < *options.maxDurationSeconds;
        }
        if (keep) {
            // Shift first, then rescale: the shift is worked out in the input's time base.
            shiftTimestamps(packet, inStream, next->startTime);
            av_packet_rescale_ts(packet, inStream->time_base, map->output->time_base);
            packet->stream_index = map->output->index;
            // The byte position belonged to the input file and means nothing in the output.
            packet->pos = -1;
            const int written = av_interleaved_write_frame(output, packet);
            if (written < 0) {
                fail(outputPath, QStringLiteral("writing a packet failed"), written);
            }
        }
        // Releases a dropped packet; after a write the muxer has already taken the data and the
        // packet is blank.
        av_packet_unref(next->pending.get());
        next->hasPending = false;
    }
}

// The source's chapters into the output, whose muxer writes them in its own way (a chapter
// track and list in MP4).
void copyChapters(const AVFormatContext* from, AVFormatContext* to)
{
    // The first input with chapters supplies them all; later inputs add none.
    if (from->nb_chapters == 0 || to->nb_chapters > 0) {
        return;
    }
    // The array and its entries come from FFmpeg's allocator because the output context releases
    // them with its counterpart.
    auto** chapters = static_cast<AVChapter**>(av_calloc(from->nb_chapters, sizeof(AVChapter*)));
    if (!chapters) {
        throw std::bad_alloc();
    }
    // Counts only finished copies, so nb_chapters never covers an empty slot if an allocation
    // fails midway.
    unsigned count = 0;
    for (unsigned c = 0; c < from->nb_chapters; ++c) {
        const AVChapter* source = from->chapters[c];
        auto* copy = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
        if (!copy) {
            break;
        }
        copy->id = source->id;
        copy->time_base = source->time_base;
        copy->start = source->start;
        copy->end = source->end;
        av_dict_copy(&copy->metadata, source->metadata, 0);
        chapters[count++] = copy;
    }
    // The output context frees these with itself.
    to->chapters = chapters;
    to->nb_chapters = count;
}

} // namespace

void remux(const std::vector<RemuxInput>& inputs, const QString& outputPath, const RemuxOptions& options)
{
    const QByteArray encodedOutput = QFile::encodeName(outputPath);
    // Set only once the file has been opened for writing, so a failure before that does not delete
    // a file already at this path.
    bool outputOpened = false;
    try {
        std::vector<Source> sources;
        sources.reserve(inputs.size());
        for (const auto& request : inputs) {
            sources.push_back(Source{MediaInput::open(request.path), {}, makePacket()});
            const int64_t start = sources.back().input.context()->start_time;
            // With an unknown start, startTime stays 0 and the timestamps are not shifted.
            if (options.startAtZero && start != AV_NOPTS_VALUE) {
                sources.back().startTime = start;
            }
        }

        AVFormatContext* rawOutput = nullptr;
        const QByteArray formatName = options.formatName.toUtf8();
        int result = avformat_alloc_output_context2(&rawOutput, nullptr,
                                                    formatName.isEmpty() ? nullptr : formatName.constData(),
                                                    encodedOutput.constData());
        if (result < 0 || !rawOutput) {
            fail(outputPath, QStringLiteral("unknown container"), result);
        }
        OutputContextPtr output(rawOutput);

        for (size_t i = 0; i < sources.size(); ++i) {
            Source& source = sources[i];
            AVFormatContext* in = source.input.context();
            std::vector<int> chosen;
            if (inputs[i].everyStream) {
                for (unsigned s = 0; s < in->nb_streams; ++s) {
                    const AVCodecParameters* codec = in->streams[s]->codecpar;
                    // The query gives 1 for yes, 0 for no and a negative value when the muxer
                    // cannot tell; only a clear yes is copied.
                    if (avformat_query_codec(output->oformat, codec->codec_id, FF_COMPLIANCE_NORMAL) == 1) {
                        chosen.push_back(int(s));
                        continue;
                    }
                    // A chapter track reaches the copy as its chapters, which the muxer writes
                    // as a track of its own.
                    const bool isChapterTrack = codec->codec_type == AVMEDIA_TYPE_DATA && in->nb_chapters > 0;
                    if (options.leftOut && !isChapterTrack) {
                        options.leftOut->push_back(QStringLiteral("%1 track %2 (%3)")
                                                       .arg(QString::fromUtf8(av_get_media_type_string(codec->codec_type)))
                                                       .arg(s + 1)
                                                       .arg(QString::fromUtf8(avcodec_get_name(codec->codec_id))));
                    }
                }
                copyChapters(in, output.get());
                // Tags from several such inputs are merged, and a later input replaces a key that
                // an earlier one set.
                av_dict_copy(&output->metadata, in->metadata, 0);
            } else {
                for (AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
                    const bool wanted = type == AVMEDIA_TYPE_VIDEO ? inputs[i].video : inputs[i].audio;
                    // A negative index, for an unwanted or absent type, selects nothing. Video is
                    // asked for first and so comes before audio in the output.
                    const int index = wanted ? source.input.bestStream(type) : -1;
                    if (index >= 0) {
                        chosen.push_back(index);
                    }
                }
            }
            for (const int index : chosen) {
                const AVStream* inStream = source.input.context()->streams[index];
                AVStream* outStream = avformat_new_stream(output.get(), nullptr);
                if (!outStream) {
                    fail(outputPath, QStringLiteral("no stream"), AVERROR(ENOMEM));
                }
                result = avcodec_parameters_copy(outStream->codecpar, inStream->codecpar);
                if (result < 0) {
                    fail(outputPath, QStringLiteral("copying codec parameters failed"), result);
                }
                // Let the muxer pick the tag that fits its own container.
                outStream->codecpar->codec_tag = 0;
                // Only a proposal: avformat_write_header() may replace it, which is why writeAll()
                // reads the output stream's time base for each packet.
                outStream->time_base = inStream->time_base;
                copySideData(inStream, outStream);
                av_dict_copy(&outStream->metadata, inStream->metadata, 0);
                outStream->disposition = inputs[i].everyStream ? inStream->disposition : outStream->disposition;
                source.maps.push_back(StreamMap{index, outStream});
            }
            // Needs the finished maps. Discarding lets the demuxer skip these packets early;
            // fill() drops any that still arrive.
            for (unsigned s = 0; s < source.input.context()->nb_streams; ++s) {
                if (!mapFor(source, int(s))) {
                    source.input.context()->streams[s]->discard = AVDISCARD_ALL;
                }
            }
        }
        if (output->nb_streams == 0) {
            throw waveloreError(QStringLiteral("Could not write %1: no audio or video stream to copy")
                                    .arg(QFileInfo(outputPath).fileName()));
        }

        // Formats with this flag do their own output and must not be given a file handle.
        if (!(output->oformat->flags & AVFMT_NOFILE)) {
            result = avio_open(&output->pb, encodedOutput.constData(), AVIO_FLAG_WRITE);
            if (result < 0) {
                fail(outputPath, QStringLiteral("cannot create the file"), result);
            }
            outputOpened = true;
        }
        AVDictionary* muxerOptions = nullptr;
        if (options.fastStart) {
            av_dict_set(&muxerOptions, "movflags", "+faststart", 0);
        }
        // The muxer takes the options it knows out of the dictionary and leaves the rest, so it is
        // freed here, before fail() can throw.
        result = avformat_write_header(output.get(), &muxerOptions);
        av_dict_free(&muxerOptions);
        if (result < 0) {
            fail(outputPath, QStringLiteral("the container does not accept these streams"), result);
        }
        writeAll(sources, output.get(), outputPath, options);
        // Writes out packets still held for interleaving and then the index, so it has to follow
        // the last packet.
        result = av_write_trailer(output.get());
        if (result < 0) {
            fail(outputPath, QStringLiteral("finishing the file failed"), result);
        }
    } catch (...) {
        // The contexts declared inside the try block are already destroyed when this runs.
        if (outputOpened) {
            QFile::remove(outputPath);
        }
        throw;
    }
}

} // namespace Platform::Media
