// The tag jobs a collection manager queues with its host when tracks are
// committed, and the job queue's calls by entry.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/EntryJobQueue.h"
#include "Base/Database/TrackFileTest.h"

namespace HV::DB {
namespace {

using Job = TestHost::Job;

class CollectionTagJobsTest : public TrackFileTest {
protected:
    // The defaults match the program's settings: no tag jobs, no file check, not urgent, and a
    // priority of -1, which the cases show leaves each job kind at its own priority.
    struct Options {
        bool runTagJobs = false;
        bool checkFileOnInsert = false;
        bool urgent = false;
        std::int32_t priority = -1;
    };

    void makeManager(const Options& options) {
        // The host is made first and handed to the manager as a raw pointer, so it has to outlive
        // the manager; dropManager keeps that order.
        host_ = std::make_unique<TestHost>();
        manager_ = ContentCollectionMgr::create(KRN::ThreadId(), host_.get());
        manager_->setRunTagJobsOnCommit(options.runTagJobs);
        manager_->setCheckFileOnInsert(options.checkFileOnInsert);
        manager_->setTagJobsUrgent(options.urgent);
        manager_->setTagJobPriority(options.priority);
    }
    void dropManager() {
        // The manager is emptied and reset before either owner is released, and the host goes
        // last.
        if (manager_) {
            manager_->clearAll();
            manager_->reset(false);
        }
        manager_.reset();
        host_.reset();  // its jobs hold the collection
    }
    void TearDown() override {
        dropManager();
        // The manager and host are gone before the base fixture tears down.
        TrackFileTest::TearDown();
    }

    // Commits the track with the flags; its key.
    std::uint32_t commit(const ContentEntryTrackRef& track, std::uint32_t flags) {
        // beginCommit, commitEntry and endCommit share one counter and run in this order; the key
        // is read from the track once the commit is done.
        KRN::AtomicValue counter;
        manager_->beginCommit(counter);
        EXPECT_TRUE(manager_->commitEntry(counter, track, flags));
        manager_->endCommit(counter);
        return track->getLocationIndex();
    }
    ContentEntryTrackRef stored(std::uint32_t key) {
        // The entry the collection holds under the key, which the checks read flags and dates
        // from.
        return ContentEntryTrack::fromEntry(manager_->collection().findEntry(key));
    }

    std::unique_ptr<TestHost> host_;
    ContentCollectionMgrRef manager_;
};

TEST_F(CollectionTagJobsTest, JobsForANewTrack) {
    makeFile("a.txt");
    struct Case {
        const char* what;
        Options options;
        std::function<void(ContentEntryTrack&)> prepare;
        std::uint32_t flags;
        std::vector<std::pair<std::int32_t, std::int32_t>> jobs;  // kind, priority
    };
    const auto stamped = [](ContentEntryTrack& t) {
        t.setModifiedDate(packDate(2020, 1, 2));
        t.setModifiedTime(3600);
    };
    // Options go by position: runTagJobs, checkFileOnInsert, urgent, priority. A file check at 250
    // appears only without tag jobs, urgency switches the read step to its other kind, a read
    // request adds a read at 100 ahead of the step, a track with both modified date and time gets
    // no job, and a stamping commit yields one write at 255 whatever the options.
    const Case cases[] = {
        {"the program's settings: nothing", {}, nullptr, 0, {}},
        {"file check on insert", {false, true}, nullptr, 0, {{kJobFileCheck, 250}}},
        {"tag jobs: a read job of the kind's priority", {true, true}, nullptr, 0, {{kJobTagReadStep, 50}}},
        {"urgent tag jobs with a priority", {true, false, true, 120}, nullptr, 0, {{kJobTagReadStepAlt, 120}}},
        {"a track asking for a read",
         {true},
         [](ContentEntryTrack& t) { t.setFlags(kFlagTagReadRequested); },
         0,
         {{kJobTagRead, 100}, {kJobTagReadStep, 50}}},
        {"a track that carries its file's stamps", {true}, stamped, 0, {}},
        {"a track with only a date", {true}, [](ContentEntryTrack& t) { t.setModifiedDate(packDate(2020, 1, 2)); },
         0, {{kJobTagReadStep, 50}}},
        {"a stamping commit asks only for a write", {true}, nullptr, kCommitStampModification, {{kJobTagWrite, 255}}},
        {"a stamping commit without tag jobs", {}, nullptr, kCommitStampModification, {{kJobTagWrite, 255}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        makeManager(c.options);
        ContentEntryTrackRef t = trackAt("a.txt");
        if (c.prepare) c.prepare(*t);
        const std::uint32_t key = commit(t, c.flags);
        std::vector<Job> expected;
        // Jobs are expected in the listed order, each carrying the committed track's key.
        for (const auto& [kind, priority] : c.jobs) expected.push_back({key, kind, priority});
        EXPECT_EQ(host_->jobs(), expected);
        for (const auto& job : host_->queue.jobsByPriority())
            EXPECT_EQ(job.collection, &manager_->collection()) << "the job names the stored entry";
        if (c.flags == kCommitStampModification) {
            // A stamping commit leaves the stored entry with a non-zero modified date.
            EXPECT_NE(stored(key)->getModifiedDate(), 0);
        }
        // A fresh manager and host for each case keep one case's jobs out of the next.
        dropManager();
    }
}

TEST_F(CollectionTagJobsTest, WriteRequestsForAnUpdatedTrack) {
    makeFile("a.txt");
    struct Case {
        const char* what;
        bool runTagJobs;
        bool inSync;
        std::uint32_t flags;
        bool writeRequested;
    };
    const Case cases[] = {
        {"tags out of sync", true, false, 0, true},
        {"tags in sync", true, true, 0, false},
        {"a commit that asks for no write", true, false, kCommitNoTagWrite, false},
        {"the program's settings", false, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        makeManager({c.runTagJobs});
        ContentEntryTrackRef t = trackAt("a.txt");
        // With both stamps set the first commit queues nothing, so any job seen later comes from
        // the update alone.
        t->setModifiedDate(packDate(2020, 1, 2));
        t->setModifiedTime(3600);
        const std::uint32_t key = commit(t, 0);
        ASSERT_TRUE(host_->jobs().empty());

        // The update is a clone of the stored entry, so the second commit changes an entry the
        // collection already holds.
        ContentEntryTrackRef update = ContentEntryTrack::fromEntry(manager_->getEntry(key)->clone());
        update->setTitle(u"New title");
        update->setTagsInSync(c.inSync);
        commit(update, c.flags);
        // A write at 255 is expected only with tag jobs on, tags out of sync and no
        // kCommitNoTagWrite flag; then the stored flags are exactly kFlagTagWriteRequested, and 0
        // in every other case.
        const std::vector<Job> expected =
            c.writeRequested ? std::vector<Job>({{key, kJobTagWrite, 255}}) : std::vector<Job>();
        EXPECT_EQ(host_->jobs(), expected);
        EXPECT_EQ(stored(key)->getFlags(), c.writeRequested ? kFlagTagWriteRequested : 0u);
        dropManager();
    }
}

TEST_F(CollectionTagJobsTest, TheQueueTakesEntries) {
    makeManager({});
    EntryJobQueue& queue = host_->queue;
    ContentEntryTrackRef loose = trackAt("a.txt");
    ContentEntryTrackRef other = trackAt("b.txt");
    const std::uint32_t key = commit(trackAt("c.txt"), 0);
    ContentEntryTrackRef inCollection = stored(key);
    ASSERT_EQ(inCollection->getCollection(), &manager_->collection());

    // All three are queued as tag reads with priority -1; the first two come from trackAt and
    // belong to no collection.
    for (const ContentEntryTrackRef& t : {loose, other, inCollection}) EXPECT_TRUE(queue.addJob(*t, kJobTagRead, -1, true));
    // Cancelling by entry removes only the a.txt job, leaving the other loose track and the stored
    // one queued.
    queue.cancelTagRead(*loose);
    const std::vector<EntryJobQueue::JobInfo> jobs = queue.jobsByPriority();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].key, other->getLocationIndex());
    EXPECT_EQ(jobs[0].collection, nullptr) << "an entry made outside a collection";
    EXPECT_EQ(jobs[1].key, key);
    EXPECT_EQ(jobs[1].collection, &manager_->collection());

    // The same key in another collection is another entry.
    queue.cancelTagRead(*trackAt("c.txt"));
    EXPECT_EQ(queue.jobCount(), 2u);
    queue.cancelTagRead(*inCollection);
    EXPECT_EQ(queue.jobCount(), 1u);
}

// The lists the manager makes carry its host to the entries they make.
TEST_F(CollectionTagJobsTest, TheHostReachesTheCollectionAndTheLists) {
    makeManager({});
    // The manager, its collection, a list it creates and an entry it stores must all lead back
    // through hostOf to the same test host.
    EXPECT_EQ(manager_->host(), host_.get());
    EXPECT_EQ(hostOf(manager_->collection().host()), host_.get());
    ContentListRef list = manager_->createList(kContentListPlain, u"List", false);
    ASSERT_TRUE(list);
    EXPECT_EQ(hostOf(list->host()), host_.get());
    const std::uint32_t key = commit(trackAt("a.txt"), 0);
    EXPECT_EQ(hostOf(stored(key)->getHost()), host_.get());
}

}  // namespace
}  // namespace HV::DB
