// Reading the collection file of bench_svl's large library (100,000 tracks
// with 16 cue points and loops each, 500 playlists of 200 entries) into a
// fresh collection manager, beside two readers we did not write over the
// same file in the same run: Python's xml.etree.ElementTree.iterparse
// (bench/svl_iterparse.py, which reads every attribute and clears each
// element) and `xmllint --stream --noout`.
//
// The file is written once by this program run as a child
// (`bench_svlread --write FILE`), so the library's model never sits in the
// reading process: its memory figures are the read's own.
//
// Counters: bytes_per_second is the file's size per read; file_bytes its
// size; heap_per_track the heap the read model holds per track after the
// read (the model itself); peak_rss_growth_per_track how far the first read
// raised the process's resident high-water mark, per track; for the rivals
// child_peak_rss_bytes, the child process's resident high-water mark (the
// interpreter or xmllint included), and child_cpu_seconds.
//
// Files of 1 MiB and more are parsed on a thread of their own ahead of the
// model's work, so the read's real time is about the longer of the two:
// BM_XercesAlone (the parser with every event dropped) is the floor of any
// read through it, BM_ParseSvlOnly the parser with the walk over its events.
//
//   bench_svlread
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/PathRegistry.h"
#include "Base/Utils/RefCount.h"
#include "BenchCollectionFile.h"
#include "BenchMemory.h"
#include "BenchProgram.h"
#include "BenchSvlLibrary.h"
#include "collection-file/SaxReader.h"
#include "collection-file/SaxSerializationHelper.h"
#include "collection-file/SvlDocument.h"
#include "platform/Text.h"

namespace {

using HV::KRN::FileName;

std::string selfPath() {
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) throw std::runtime_error("cannot find the program itself");
    return std::string(path, static_cast<std::size_t>(length));
}

// The file, written by a child once per process.
class ReadFile {
public:
    ReadFile() {
        file_ = benchcollectionfile::startAndMakeTarget(u"Mirafold.svl");
        HV::DB::PathRegistry::instance().init();
        native_ = HV::PAL::toNative(file_.path());
        benchprogram::Usage usage;
        if (benchprogram::run({selfPath(), "--write", native_}, {}, usage) != 0)
            throw std::runtime_error("the child could not write the collection file");
        struct stat st {};
        if (::stat(native_.c_str(), &st) != 0) throw std::runtime_error("no collection file");
        bytes_ = st.st_size;
    }
    const FileName& file() const { return file_; }
    const std::string& native() const { return native_; }
    std::int64_t bytes() const { return bytes_; }

private:
    FileName file_;
    std::string native_;
    std::int64_t bytes_ = 0;
};

ReadFile& readFile() {
    static ReadFile* instance = new ReadFile();   // lives until the process ends
    return *instance;
}

void BM_ReadSvlCollection(benchmark::State& state) {
    ReadFile& file = readFile();
    static const std::size_t peakBeforeFirstRead = benchmemory::peakResidentBytes();
    static double peakGrowthPerTrack = 0;
    static bool measured = false;
    double heapPerTrack = 0;
    for (auto _ : state) {
        state.PauseTiming();
        HV::DB::ContentCollectionMgrRef manager = HV::DB::ContentCollectionMgr::create();
        manager->setStampImportDate(false);
        const std::size_t heapBefore = benchmemory::heapBytesInUse();
        state.ResumeTiming();

        const auto result = SvlSax::readCollectionFile(*manager, file.file());

        state.PauseTiming();
        const std::size_t tracks = manager->collection().entries().size();
        if (!result.ok || tracks != static_cast<std::size_t>(benchsvllibrary::kTracks)) {
            state.SkipWithError(("read failed: " + result.error).c_str());
            break;
        }
        heapPerTrack = static_cast<double>(benchmemory::heapBytesInUse() - heapBefore) / static_cast<double>(tracks);
        if (!measured) {
            peakGrowthPerTrack =
                static_cast<double>(benchmemory::peakResidentBytes() - peakBeforeFirstRead) / static_cast<double>(tracks);
            measured = true;
        }
        manager->clearAll();
        manager->reset(false);
        manager.reset();
        HV::KRN::RefCount::deleteQueuedObjects(false);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * file.bytes());
    state.counters["file_bytes"] = static_cast<double>(file.bytes());
    state.counters["tracks"] = benchsvllibrary::kTracks;
    state.counters["heap_per_track"] = heapPerTrack;
    state.counters["peak_rss_growth_per_track"] = peakGrowthPerTrack;
}

// The driver alone: every element skipped by the node that skips unknown
// ones, so Xerces and the walk over its events without the model.
void BM_ParseSvlOnly(benchmark::State& state) {
    ReadFile& file = readFile();
    for (auto _ : state) {
        SaxSerializationHelper::SaxDummyReadNode root(u"SVL");
        const auto result = SaxSerializationHelper::readSaxDocument(file.file(), root);
        if (!result.ok) {
            state.SkipWithError(("parse failed: " + result.error).c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * file.bytes());
}

// Xerces with nothing attached: the reader's parser, every event dropped. No reader built on this parser can finish before it.
void BM_XercesAlone(benchmark::State& state) {
    ReadFile& file = readFile();
    const std::u16string path = HV::PAL::utf8ToUtf16(file.native());
    for (auto _ : state) {
        xercesc::SecurityManager security;
        const std::unique_ptr<xercesc::SAX2XMLReader> parser = SaxSerializationHelper::makeParser(security);
        xercesc::DefaultHandler handler;
        parser->setContentHandler(&handler);
        parser->setErrorHandler(&handler);
        try {
            parser->parse(xercesc::LocalFileInputSource(path.c_str()));
        } catch (...) {
            state.SkipWithError("Xerces could not parse the file");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * file.bytes());
}

// A rival reader run as its own process over the same file.
void runRival(benchmark::State& state, const std::vector<std::string>& args) {
    ReadFile& file = readFile();
    std::vector<std::string> command(args);
    command.push_back(file.native());
    benchprogram::Usage usage;
    for (auto _ : state) {
        if (benchprogram::run(command, {}, usage) != 0) {
            state.SkipWithError(("failed: " + args[0]).c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * file.bytes());
    state.counters["child_peak_rss_bytes"] = static_cast<double>(usage.maxRssKib) * 1024.0;
    state.counters["child_cpu_seconds"] = usage.cpuSeconds;
}

void BM_PythonIterparse(benchmark::State& state) {
    const std::string script = (std::filesystem::path(MIRAFOLD_SOURCE_DIR) / "bench" / "svl_iterparse.py").string();
    runRival(state, {"/usr/bin/python3", script});
}

void BM_XmllintStream(benchmark::State& state) { runRival(state, {"/usr/bin/xmllint", "--stream", "--noout"}); }

// The rivals first, while this process is small: a spawned child shares the
// parent's memory until it execs, and its resident high-water mark counts
// what the parent held then.
BENCHMARK(BM_PythonIterparse)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_XmllintStream)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_XercesAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_ParseSvlOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_ReadSvlCollection)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The child's work: the library's model written as the file named.
int writeLibrary(const char* native) {
    benchsvllibrary::Library& library = benchsvllibrary::library();
    FileName target(HV::PAL::fromNative(native));
    FileName::updateFileType(target);
    return library.manager().writeFile(target) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write") == 0) return writeLibrary(argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
