// The base of the formats whose tags are one ID3v2 tag read and written
// through TagLib (MP3; AIFF's "ID3 " chunk): the track's fields through the
// field map, the SOLM container in a private frame, embedded pictures to the
// cover-art store and Serato's markers to the cue list. A format class only
// says how TagLib opens its files, how its tag is saved and which layout
// check proves its audio untouched.
//
// A write changes only what the program changed: a field whose value the
// tags already give leaves its frames as they are, and other programs'
// frames stay. TagLib renders only the frames the write sets; every other
// frame keeps its bytes as the file holds them (its encoding, its flags, a
// version 2.3 frame's id and compression), in its order, and the new frames
// follow them. It goes through the shared safe rewrite: TagLib renders the
// changed tag in memory, the format plans the new file around it, and the
// plan is checked (the format's layout check, the container frame as
// written, every frame not written still there) before the new file is
// written in one pass; a file that would come out the same is not written.
// Only the ID3v2 tag is written, in the version it had (a version 2.2 tag,
// which TagLib cannot write, as 2.4): an ID3v1 or APE tag the file has stays
// as it is, and none is added. A file whose content is not of the format, or
// whose tag TagLib does not read whole, is not written at all.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <taglib/tbytevector.h>

#include "krn/FileName.h"
#include "krn/WString.h"
#include "tags/AudioFileTag.h"

namespace TagLib {
class AudioProperties;
class File;
class Tag;
namespace ID3v2 {
class Tag;
}
}  // namespace TagLib

namespace HV::DB {

class FileRangeReader;
class LayoutCheck;
class RewritePlan;

// Owner of the private frame that carries the container.
constexpr char kContainerFrameOwner[] = "SOLVANE4";

// What a file is opened for; each asks its own of TagLib.
enum class EId3v2FileUse : std::uint8_t {
    kRead,   // the tags and the audio properties are read
    kWrite   // the tag is changed in memory and a new file planned
};

// Values a file gives outside its ID3v2 tag, in a format's own text (an
// AIFF file's text chunks, as ffmpeg and older tools write them): a read
// takes each where the tag gives no value of its field, so the tag's value
// always wins. Empty: the file gives none.
struct TextsBesideTag {
    HV::KRN::WString title;
    HV::KRN::WString artist;
    HV::KRN::WString comment;
    bool empty() const { return title.empty() && artist.empty() && comment.empty(); }
};

// One file of an ID3v2 format as TagLib read it, through one open of the
// file that the format's own checks and the plan of a write read too.
class Id3v2File {
public:
    virtual ~Id3v2File() = default;
    virtual TagLib::File& file() = 0;
    // TagLib's generic tag (for an MP3 the union of its tags) and the ID3v2
    // tag, made when absent with create.
    virtual TagLib::Tag* tag() = 0;
    virtual TagLib::ID3v2::Tag* id3v2Tag(bool create) = 0;
    virtual const TagLib::AudioProperties* audioProperties() = 0;
    // Whether TagLib read the file within what a read may take into memory
    // (BoundedTagLibStream.h); false, with why, when the file was refused
    // before TagLib took more. Asked before anything else of the file.
    virtual bool withinBounds(std::string& why) = 0;
    // Whether the file's content is of the format, whatever its name says;
    // false, with what was found, when it is not. Nothing is written into a
    // file of another format.
    virtual bool holdsFormat(std::string& why) = 0;
    // The ID3v2 tag on disk as bytes (header and body; none without a tag)
    // when it is one TagLib read whole (Id3v2TagCheck.h); false, with why,
    // when a write would lose or corrupt what it skipped.
    virtual bool tagReadWhole(std::vector<std::uint8_t>& tag, std::string& why) = 0;
    // What the file gives outside its ID3v2 tag; none unless the format
    // has text of its own.
    virtual TextsBesideTag textsBesideTag() { return {}; }
    // The open file, shared with a plan that may outlive this object.
    virtual const std::shared_ptr<FileRangeReader>& source() = 0;
    // Plans the file with its ID3v2 tag replaced by tag, the tag as rendered
    // (no bytes: the tag goes); false, with why, when it cannot be placed.
    virtual bool planTag(const TagLib::ByteVector& tag, RewritePlan& plan, std::string& why) = 0;
    // For a file opened to write: the check a plan must pass against the
    // file as it is; null, with why, when none can be made.
    virtual std::unique_ptr<LayoutCheck> layoutCheck(std::string& why) = 0;
};

class TagLibId3v2FileTag : public AudioFileTag {
public:
    // The file's tag into the track: tag values win over the container, the
    // container over what the track held; pictures go to the cover-art
    // store; Serato's markers merge into the cue list with the request's cue
    // mode. Ok when the file was opened and read, with or without a
    // container.
    ETagResult read(const ContentEntryTrackRef& track, const TagReadRequest& request) override;
    // The track's fields and, as the request's mode says, its container into
    // the tag. A container-only write leaves the text, number, date, comment,
    // lyrics and rating frames as they are; the BPM frame and the container
    // frame are written either way. Ok only when the file was replaced by the
    // checked copy.
    ETagResult write(const ContentEntryTrackRef& track, const TagWriteRequest& request) override;

protected:
    // format names the format in traces ("MP3").
    explicit TagLibId3v2FileTag(const char* format) : format_(format) {}
    ~TagLibId3v2FileTag() = default;

    // The format's file, opened by TagLib for the use.
    virtual std::unique_ptr<Id3v2File> open(const HV::KRN::FileName& file, EId3v2FileUse use) const = 0;

private:
    class Rewrite;

    // The opened file when TagLib took it as a file of the format fit for
    // the use and, to read or write, its content is of the format; null,
    // with why, otherwise.
    std::unique_ptr<Id3v2File> openFit(const HV::KRN::FileName& file, EId3v2FileUse use, std::string& why) const;
    // The file the last read of this format opened, when it was file and
    // file is still what was read; null otherwise. Taken either way.
    std::unique_ptr<Id3v2File> takeLastRead(const HV::KRN::FileName& file) const;

    const char* format_;
};

// The reading steps on a tag already opened: `tag` gives the title, artist,
// album, comment, genre and year, `id3` every frame; `properties` may be
// null; `beside` fills in what the tags give no value of. The track's
// FILESIZE bounds the container. Used by the read and, from memory, by the
// fuzz target.
bool readId3v2Tags(TagLib::Tag& tag, TagLib::ID3v2::Tag& id3, const TagLib::AudioProperties* properties,
                   const ContentEntryTrackRef& track, const TagReadRequest& request,
                   const TextsBesideTag& beside = {});

}  // namespace HV::DB
