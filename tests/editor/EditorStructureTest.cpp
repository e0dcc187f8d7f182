#include "tests/editor/EditorTestSupport.h"

namespace tavrin::test
{
namespace
{

TEST (EditorStructure, CreateEditorGivesTheFixedSizeEditor)
{
    EditorHarness harness;
    ASSERT_NE (harness.editor, nullptr);
    EXPECT_TRUE (harness.processor.hasEditor());
    EXPECT_EQ (harness.editor->getWidth(), 560);
    EXPECT_EQ (harness.editor->getHeight(), 335);
    EXPECT_NE (harness.editor->getPeer(), nullptr);
}

} // namespace
} // namespace tavrin::test
