// Counted strings: construction, the growth rule, caller-owned and read-only
// views, and the escape form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/HString.h"

namespace {

// Uses the counted length and not the terminator, so that strings with a zero byte inside, such as
// {'a', 0, 'b'}, compare in full.
std::string text(const HSTRING& s) { return std::string(s.Text(), s.Length()); }

TEST(HString, Constructors) {
  HSTRING d;
  EXPECT_EQ(d.Length(), 0u);
  EXPECT_EQ(d.Capacity(), 200u);
  EXPECT_TRUE(d.AutoResize());
  EXPECT_FALSE(d.IsReadOnly());
  EXPECT_EQ(d.GrowthIncrement(), 200u);
  EXPECT_FALSE(d.HexEscapeForm());

  // The flags are auto-resize, then read-only. Capacity is the 3 characters of the text, and the
  // terminator sits at index 3, so the buffer holds one byte more than the capacity says.
  HSTRING t("abc", true, false);
  EXPECT_EQ(text(t), "abc");
  EXPECT_EQ(t.Capacity(), 3u);
  EXPECT_EQ(t.Data()[3], 0);

  const char bytes[] = {'a', 0, 'b'};
  HSTRING b(bytes, 3u, false, true);
  EXPECT_EQ(text(b), std::string(bytes, 3));
  EXPECT_TRUE(b.IsReadOnly());
  EXPECT_NE(reinterpret_cast<const char*>(b.Data()), bytes);  // a copy

  // A plain copy takes over both flags of its source; the form with flags, used for e, replaces
  // them, which is how a writable copy of a read-only string is made.
  HSTRING c(b);
  EXPECT_EQ(text(c), text(b));
  EXPECT_TRUE(c.IsReadOnly());
  EXPECT_FALSE(c.AutoResize());
  HSTRING e(b, true, false);
  EXPECT_FALSE(e.IsReadOnly());
  EXPECT_TRUE(e.Append("!"));
  EXPECT_EQ(text(e), std::string(bytes, 3) + "!");

  HWSTRING w;
  EXPECT_EQ(w.Capacity(), 200u);
  EXPECT_EQ(w.GrowthIncrement(), 40u);
  EXPECT_TRUE(w.WideEscapeForm());
  EXPECT_EQ(sizeof(HSTRING), sizeof(HWSTRING));
}

// A check grows the buffer when the need is not below the capacity. The first growth takes exactly
// the need; later ones set the increment to increment * 100 / checks since the last growth, at
// most 64000, and add it to the need.
TEST(HString, GrowthFigures) {
  HSTRING s;  // capacity 200, increment 200
  EXPECT_TRUE(s.CheckCapacity(150));  // fits: no growth
  EXPECT_EQ(s.Capacity(), 200u);
  EXPECT_TRUE(s.CheckCapacity(300));  // first growth: exactly the need
  EXPECT_EQ(s.Capacity(), 300u);
  EXPECT_EQ(s.GrowthCheckCounter(), 0u);
  EXPECT_TRUE(s.CheckCapacity(301));  // the very next check grows: 200 * 100 / 1
  EXPECT_EQ(s.GrowthIncrement(), 20000u);
  EXPECT_EQ(s.Capacity(), 301u + 20000u);
  // The need is 20301 and one check has passed: 20000 * 100 / 1 = 2000000 is cut to 64000, giving
  // 84301.
  EXPECT_TRUE(s.CheckCapacity(s.Capacity()));  // equal is not below: grows, capped at 64000
  EXPECT_EQ(s.GrowthIncrement(), 64000u);
  EXPECT_EQ(s.Capacity(), 20301u + 64000u);
}

TEST(HString, RareGrowthKeepsTheIncrement) {
  HSTRING s;
  ASSERT_TRUE(s.CheckCapacity(250));  // first growth
  // Checks that fit still count, and that count is the divisor at the next growth.
  for (int i = 0; i < 99; ++i) ASSERT_TRUE(s.CheckCapacity(10));
  ASSERT_TRUE(s.CheckCapacity(260));  // the 100th check: 200 * 100 / 100 = 200
  EXPECT_EQ(s.GrowthIncrement(), 200u);
  // The need of 260 plus the increment of 200.
  EXPECT_EQ(s.Capacity(), 460u);
  // 50 checks between growths double it.
  for (int i = 0; i < 49; ++i) ASSERT_TRUE(s.CheckCapacity(10));
  // 500 does not fit in 460, so this check grows: 200 * 100 / 50 = 400, and 500 + 400 = 900.
  ASSERT_TRUE(s.CheckCapacity(500));
  EXPECT_EQ(s.GrowthIncrement(), 400u);
  EXPECT_EQ(s.Capacity(), 900u);
}

TEST(HString, WideGrowthStartsAtForty) {
  HWSTRING w(10, true);
  ASSERT_TRUE(w.CheckCapacity(20));
  EXPECT_EQ(w.Capacity(), 20u);
  for (int i = 0; i < 99; ++i) ASSERT_TRUE(w.CheckCapacity(1));
  // The 100th check since the first growth: 40 * 100 / 100 leaves 40, and 30 + 40 = 70.
  ASSERT_TRUE(w.CheckCapacity(30));
  EXPECT_EQ(w.Capacity(), 70u);
}

TEST(HString, AppendGrowsAndTerminates) {
  HSTRING s(4, true);
  std::string want;
  for (int i = 0; i < 500; ++i) {
    ASSERT_TRUE(s.AppendChar(static_cast<unsigned char>('a' + i % 26)));
    want += static_cast<char>('a' + i % 26);
    // Checked after every append, so a growth that loses the terminator shows at the step where it
    // happens.
    ASSERT_EQ(s.Data()[s.Length()], 0);
  }
  EXPECT_EQ(text(s), want);
  // Equal is allowed, since the terminator is not part of the capacity.
  EXPECT_GE(s.Capacity(), s.Length());
}

TEST(HString, ResizeBelowLengthChangesNothing) {
  HSTRING s("hello world", true, false);
  const unsigned char* before = s.Data();
  // The second argument allows shrinking. 5 is below the 11 characters held, and the call still
  // returns true, so a caller must read Capacity() to learn whether the size changed.
  EXPECT_TRUE(s.Resize(5, true));
  EXPECT_EQ(s.Capacity(), 11u);
  EXPECT_EQ(s.Data(), before);
  EXPECT_EQ(text(s), "hello world");
  EXPECT_TRUE(s.Resize(100, false));
  EXPECT_EQ(s.Capacity(), 100u);
  EXPECT_TRUE(s.Resize(50, false));  // shrinking not allowed: unchanged
  EXPECT_EQ(s.Capacity(), 100u);
  // 50 is still above the length of 11, so this time the shrink happens and the text survives.
  EXPECT_TRUE(s.Resize(50, true));
  EXPECT_EQ(s.Capacity(), 50u);
  EXPECT_EQ(text(s), "hello world");
}

TEST(HString, CallerOwnedBufferIsNeverReplaced) {
  char buf[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  {
    HSTRING s(buf, 8u, true /* even with auto-resize */, false, true);
    EXPECT_EQ(reinterpret_cast<char*>(s.Data()), buf);
    // The 8 bytes passed in count as text from the start, so the string is emptied first to make
    // room for the appends.
    ASSERT_TRUE(s.SetLength(0));
    EXPECT_TRUE(s.Append("abcdefg"));  // 7 of 8
    EXPECT_FALSE(s.Append("hi"));      // would pass the end
    EXPECT_EQ(text(s), "abcdefg");
    EXPECT_EQ(reinterpret_cast<char*>(s.Data()), buf);
    // Growing would need another buffer, and the caller would no longer see the text in buf.
    EXPECT_FALSE(s.Resize(64, false));
    // A driver filling it completely leaves no terminator behind the buffer.
    std::memcpy(s.Data(), "ABCDEFGH", 8);
    // The whole capacity of 8 may be reported as filled, while Append stops at 7; 9 would lie
    // outside the buffer.
    EXPECT_TRUE(s.SetFilledLength(8));
    EXPECT_FALSE(s.SetFilledLength(9));
  }
  EXPECT_EQ(std::string(buf, 8), "ABCDEFGH");  // not freed, still ours
}

TEST(HString, NullBufferGivesAnEmptyString) {
  for (bool callerOwned : {false, true}) {
    // With no buffer the given length of 16 is dropped, and so is caller ownership. That is why
    // the auto-resize variant below can get a buffer of its own.
    HSTRING s(static_cast<const char*>(nullptr), 16u, false, false, callerOwned);
    EXPECT_EQ(s.Length(), 0u);
    EXPECT_EQ(s.Capacity(), 0u);
    EXPECT_FALSE(s.IsCallerOwned());
    EXPECT_FALSE(s.Append("x"));  // no room and may not grow
    HSTRING grows(static_cast<const char*>(nullptr), 16u, true, false, callerOwned);
    EXPECT_TRUE(grows.Append("abc"));
    EXPECT_EQ(text(grows), "abc");
  }
}

TEST(HString, ReadOnlyRefusesEveryChange) {
  HSTRING s("fixed", false, true);
  EXPECT_FALSE(s.Append("x"));
  EXPECT_FALSE(s.Assign("other"));
  EXPECT_FALSE(s.SetLength(2));
  // 1 would fit in the capacity of 5; the read-only flag alone decides.
  EXPECT_FALSE(s.CheckCapacity(1));
  EXPECT_FALSE(s.Resize(100, true));
  EXPECT_FALSE(s.Escape());
  EXPECT_EQ(text(s), "fixed");
  // Assignment is a change too: it neither replaces the text nor clears the flag.
  const unsigned char* buffer = s.Data();
  const HSTRING writable("replacement", true, false);
  // Assignment reports no failure, so text, flag, buffer and capacity are each checked afterwards.
  s = writable;
  EXPECT_EQ(text(s), "fixed");
  EXPECT_TRUE(s.IsReadOnly());
  EXPECT_EQ(s.Data(), buffer);
  EXPECT_EQ(s.Capacity(), 5u);
  // A caller's read-only view keeps the caller's bytes.
  char bytes[] = "view";
  HSTRING view(bytes, 4u, false, true, true);
  view = writable;
  EXPECT_STREQ(bytes, "view");
  EXPECT_EQ(view.Length(), 4u);
  HWSTRING wide(3, true);
  // Filled while still writable, because the read-only copy made from it would refuse the text.
  // The later assignment source is empty, so a length of 3 proves that nothing was taken over.
  ASSERT_TRUE(wide.AssignFromHString(HSTRING("abc", false, false)));
  HWSTRING fixedWide(wide, false, true);
  HWSTRING other(8, true);
  fixedWide = other;
  EXPECT_EQ(fixedWide.Length(), 3u);
  EXPECT_TRUE(fixedWide.IsReadOnly());
}

// A string that may not grow therefore takes at most one character less than its capacity through
// Append.
TEST(HString, AutoResizeOffFailsWhenFull) {
  HSTRING s(4, false);
  EXPECT_TRUE(s.Append("abc"));
  EXPECT_FALSE(s.Append("d"));  // a total of 4 is not below the capacity
  EXPECT_EQ(text(s), "abc");
}

TEST(HString, EscapeForms) {
  // The four bytes become nine characters: 'a' stays, the carriage return turns into \0D, the
  // backslash is doubled and 0xC4 turns into \C4. Auto-resize is on because the escaped text is
  // longer than the original.
  HSTRING s(reinterpret_cast<const unsigned char*>("a\r\\\xC4"), 4u, true, false);
  ASSERT_TRUE(s.Escape());
  EXPECT_EQ(text(s), "a\\0D\\\\\\C4");
  HSTRING x(reinterpret_cast<const unsigned char*>("\r"), 1u, true, false);
  x.SetHexEscapeForm(true);
  ASSERT_TRUE(x.Escape());
  EXPECT_EQ(text(x), "\\x0D");
}

TEST(HString, CompareAndCopyOut) {
  HSTRING s("abc", true, false);
  // The sign tells how the argument sorts against the string, the reverse of memcmp(string,
  // argument): "abb" gives -1 and the longer "abcd" gives 1.
  EXPECT_EQ(s.Compare(reinterpret_cast<const unsigned char*>("abc"), 3), 0);
  EXPECT_EQ(s.Compare(reinterpret_cast<const unsigned char*>("abb"), 3), -1);
  EXPECT_EQ(s.Compare(reinterpret_cast<const unsigned char*>("abcd"), 4), 1);
  EXPECT_EQ(s.Compare(reinterpret_cast<const unsigned char*>("ab"), 2), -1);
  unsigned char out[4];
  std::memset(out, 'x', sizeof out);
  // The count returned leaves out the terminator, which lands in the fourth byte.
  EXPECT_EQ(s.CopyOut(out, 4), 3u);
  EXPECT_EQ(out[3], 0);
  // The text is cut to the room given; a count of 2 leaves no place for a terminator within those
  // 2 bytes.
  EXPECT_EQ(s.CopyOut(out, 2), 2u);

  HWSTRING w;
  ASSERT_TRUE(w.AssignFromHString(s));
  EXPECT_EQ(w.Length(), 3u);
  // Each byte becomes one wide character, so index 1 is 'b', and the way back restores the same
  // three bytes.
  EXPECT_EQ(w.Data()[1], u'b');
  HSTRING back;
  ASSERT_TRUE(w.CopyToHString(back));
  EXPECT_EQ(text(back), "abc");
}

}  // namespace
