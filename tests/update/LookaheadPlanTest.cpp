/*
 * Runs scripted passes over a LookaheadPlan of ten entries and compares the entry it offers to
 * judge with the expected one after each step. Each row holds its limits and a list of steps, and
 * the parameterized test turns a step into one call on the plan. The plan lives for the whole row,
 * so an expectation depends on the steps before it.
 */
#include "update/LookaheadPlan.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

namespace patchmere {
namespace {

// One step of a pass as the plan sees it, and what the plan should offer to judge after it.
struct Step {
    // Fetch and Skip carry no index because they judge whatever entry the plan offers at that
    // moment.
    enum class Kind { Reached, Fetch, Skip, Ended, Failed, Hold, TurnHasItsFile } kind;
    std::size_t index = 0;       ///< Reached, Ended, Failed
    std::uint64_t bytes = 1000;  ///< Fetch
    // An empty value means the plan must offer nothing after the step.
    std::optional<std::size_t> next;
};

Step reached(std::size_t index, std::optional<std::size_t> next) { return {Step::Kind::Reached, index, 0, next}; }
Step fetch(std::optional<std::size_t> next, std::uint64_t bytes = 1000) { return {Step::Kind::Fetch, 0, bytes, next}; }
Step skip(std::optional<std::size_t> next) { return {Step::Kind::Skip, 0, 0, next}; }
Step ended(std::size_t index, std::optional<std::size_t> next) { return {Step::Kind::Ended, index, 0, next}; }
Step failed(std::size_t index, std::optional<std::size_t> next) { return {Step::Kind::Failed, index, 0, next}; }
Step hold(std::optional<std::size_t> next) { return {Step::Kind::Hold, 0, 0, next}; }
Step turnHasItsFile(std::optional<std::size_t> next) { return {Step::Kind::TurnHasItsFile, 0, 0, next}; }

constexpr std::nullopt_t none = std::nullopt;

struct Row {
    const char* name;
    LookaheadPlan::Limits limits;
    std::vector<Step> steps;
    friend void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }
};

class LookaheadPlanTest : public ::testing::TestWithParam<Row> {};

TEST_P(LookaheadPlanTest, OffersTheRightEntryAfterEachStep) {
    const Row& row = GetParam();
    // With ten entries the last index is 9, which is why judging 9 in the row that reaches 7
    // leaves nothing to offer.
    LookaheadPlan plan(10, row.limits);
    for (std::size_t i = 0; i < row.steps.size(); ++i) {
        const Step& step = row.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        switch (step.kind) {
        case Step::Kind::Reached:
            plan.reached(step.index);
            break;
        case Step::Kind::Fetch:
        case Step::Kind::Skip:
            // Guards the dereference below: a script that judges when nothing is offered stops its
            // row here.
            ASSERT_TRUE(plan.nextToJudge());
            plan.judged(*plan.nextToJudge(), step.kind == Step::Kind::Fetch, step.bytes);
            break;
        case Step::Kind::Ended:
        case Step::Kind::Failed:
            plan.transferEnded(step.index, step.kind == Step::Kind::Ended);
            break;
        case Step::Kind::Hold:
            plan.holdUntilNextTurn();
            break;
        case Step::Kind::TurnHasItsFile:
            plan.setTransferAtTurn(false);
            break;
        }
        EXPECT_EQ(plan.nextToJudge(), step.next);
    }
}

// Only the 4 binds in the rows that use this: they fetch at most six files of 1000 bytes, far
// below the other two limits.
constexpr LookaheadPlan::Limits four{4, 64, 1u << 20};

// A file that has ended still counts against the second and third limits until its entry is
// reached. With 5000 bytes, a lone 9000-byte file is let through but blocks the next offer until
// reached(1). After that, 2000 and 4000 bytes still bring an offer, while the third file makes
// 6000 and stops it. A hold outlasts reached(0), the entry already at its turn, and ends at
// reached(2).
INSTANTIATE_TEST_SUITE_P(
    Passes, LookaheadPlanTest,
    ::testing::Values(
        Row{"TheEntryAtItsTurnKeepsOnePlaceOfFour", four,
            {reached(0, 1), fetch(2), fetch(3), fetch(none), ended(1, 4), fetch(none)}},
        Row{"AllFourAheadOnceTheEntryAtItsTurnHasItsFile", four,
            {reached(0, 1), fetch(2), fetch(3), fetch(none), turnHasItsFile(4), fetch(none), reached(1, none)}},
        Row{"CurrentEntriesCostNoPlace", four, {reached(0, 1), skip(2), skip(3), fetch(4), skip(5), fetch(6), fetch(none)}},
        Row{"OneAtATimeNeverLooksAhead", {1, 64, 1u << 20}, {reached(0, none), reached(5, none)}},
        Row{"AFailureAheadFreesItsPlaceAndIsNotOfferedAgain", four,
            {reached(0, 1), fetch(2), fetch(3), fetch(none), failed(2, 4), fetch(none)}},
        Row{"ReachingAnEntryForgetsEverythingUpToIt", four,
            {reached(0, 1), fetch(2), fetch(3), fetch(none), reached(3, 4), fetch(5), fetch(6), fetch(none)}},
        Row{"APassThatSkippedAheadNeverLooksBack", four, {reached(0, 1), reached(7, 8), skip(9), skip(none)}},
        Row{"WaitingFilesAreBoundedInNumber", {16, 3, 1u << 20},
            {reached(0, 1), fetch(2), ended(1, 2), fetch(3), ended(2, 3), fetch(none), ended(3, none), reached(1, 4)}},
        Row{"WaitingFilesAreBoundedInBytesButOneIsAlwaysAllowed", {16, 64, 5000},
            {reached(0, 1), fetch(none, 9000), ended(1, none), reached(1, 2), fetch(3, 2000), fetch(4, 2000),
             fetch(none, 2000)}},
        Row{"AHoldLastsUntilTheNextEntry", four,
            {reached(0, 1), fetch(2), hold(none), failed(1, none), reached(0, none), reached(2, 3)}}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace patchmere
