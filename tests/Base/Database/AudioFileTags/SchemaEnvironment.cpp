// The container schema is process-wide, built at start-up and cleared at
// shutdown: the test program does the same around all its tests.
#include <gtest/gtest.h>

#include "Base/Database/AudioFileTags/MetadataContainer.h"

namespace {

class SchemaEnvironment : public ::testing::Environment {
public:
    void SetUp() override { HV::DB::buildMetadataSchema(); }
    void TearDown() override { HV::DB::clearMetadataSchema(); }
};

::testing::Environment* const kSchema = ::testing::AddGlobalTestEnvironment(new SchemaEnvironment);

}  // namespace
