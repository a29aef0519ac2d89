// The base of the tests that store pictures or analysis data: a track-file
// test whose scratch folder also holds the side-file roots and the cover-art
// store, as the program's working folders do.
#pragma once

#include <gtest/gtest.h>

#include "Base/Database/AnalysisSideFiles.h"
#include "Base/Database/TrackFileTest.h"
#include "coverart/CoverArtManager.h"
#include "krn/FileName.h"

namespace HV::DB {

class CoverArtStoreTest : public TrackFileTest {
protected:
    void SetUp() override {
        TrackFileTest::SetUp();
        const KRN::FileName root(folder_.path() + u"\\");
        ASSERT_TRUE(AnalysisFileStore::createStripesFolder(root));
        ASSERT_TRUE(AnalysisFileStore::createTransientsFolder(root));
        store_ = CoverArtManager::create();
        ASSERT_TRUE(store_->init(root));
    }

    void TearDown() override {
        CoverArtManager::destroy();
        store_ = nullptr;
        AnalysisFileStore::clearFolders();
        TrackFileTest::TearDown();
    }

    CoverArtManager* store_ = nullptr;
};

}  // namespace HV::DB
