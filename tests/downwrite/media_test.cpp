#include "support.h"

#include "downwrite/iframes.h"
#include "downwrite/lib.h"

using downwrite_test::Case;

DOWNWRITE_CASES(Images,
    Case{"WithTitle", "<img src='pic.png' alt='Logo' title='Home'>", "![Logo](pic.png \"Home\")"},
    Case{"WithoutTitle", "<img src='pic.png' alt='Logo'>", "![Logo](pic.png)"},
    Case{"WithoutSrc", "<img alt='Logo'>", "![Logo]()"},
    // A line break would let the next line be read on its own: a tag there
    // would start a block of HTML.
    Case{"LineBreakInAltAndTitle", "<img src='a.png' alt='one\n<div>two 1 < 2' title='t\nu'>",
         "![one \\<div>two 1 < 2](a.png \"t u\")"},
    Case{"SpaceEncodesWholeTarget", "<img src='my pic\xC3\xA9\".png'>", "![](my%20pic%C3%A9%22.png)"},
    Case{"NonAsciiWithoutSpaceUnchanged", "<img src='pic\xC3\xA9.png'>", "![](pic\xC3\xA9.png)"},
    // Other white space is no space to encode, but Markdown reads it only
    // between angle brackets.
    Case{"OtherWhitespaceBetweenAngleBrackets", "<img src='a\tb'>", "![](<a%09b>)"},
    // A bracket or quote in them would end the image early.
    Case{"AltAndTitleEscapeTheirEnds", "<img src='p' alt='a]*_' title='t_\"1'>", "![a\\]*_](p \"t_\\\"1\")"},
    Case{"WidthKeptAsHtml", "<img src='p.png' alt='A' width='10'>", "<img src=\"p.png\" alt=\"A\" width=\"10\"/>"},
    Case{"HeightKeptAsHtml", "<img height=\"5\" src=\"p.png\">", "<img height=\"5\" src=\"p.png\"/>"},
    Case{"AlignKeptAsHtml", "<img align=left src=p>", "<img align=\"left\" src=\"p\"/>"},
    Case{"InlineWithText", "a <img src='p'> b", "a ![](p) b"},
    // A style has no Markdown form: the image keeps it, in its line.
    Case{"StyleKeepsHtml", "a<img src='p' style='display: block'>b", "a<img src=\"p\" style=\"display: block\"/>b"},
    Case{"OtherAttributesKeepHtml", "a<img src='p' class='x'>b", "a<img src=\"p\" class=\"x\"/>b"});

DOWNWRITE_CASES(Iframes,
    Case{"WithoutSrcStaysHtml", "a<iframe></iframe>b", "a\n\n<iframe></iframe>\n\nb"},
    Case{"UnknownKeptAsHtml", "a<iframe src='https://e.x/v'>fallback <b></iframe>b",
         "a\n\n<iframe src=\"https://e.x/v\">fallback &lt;b&gt;</iframe>\n\nb"},
    Case{"YouTube", "<iframe src='https://www.youtube.com/embed/dQw4w9WgXcQ?start=3'></iframe>",
         "[![Embedded YouTube video](https://img.youtube.com/vi/dQw4w9WgXcQ/0.jpg)]"
         "(https://www.youtube.com/watch?v=dQw4w9WgXcQ)"},
    Case{"YouTubeNoCookie", "<iframe src='https://www.youtube-nocookie.com/embed/a-b_c'></iframe>",
         "[![Embedded YouTube video](https://img.youtube.com/vi/a-b_c/0.jpg)](https://www.youtube.com/watch?v=a-b_c)"},
    Case{"Instagram", "<iframe src='https://www.instagram.com/p/Bx_1-z/embed/captioned'></iframe>",
         "[![Embedded Instagram post](https://www.instagram.com/p/Bx_1-z/media/?size=m)]"
         "(https://www.instagram.com/p/Bx_1-z/embed/)"},
    Case{"VkNegativeOwner", "<iframe src='https://vk.com/video_ext.php?oid=-123&amp;id=456&amp;hash=ab&hd=2'></iframe>",
         "[![Embedded VK video](https://st.vk.com/images/icons/video_empty_2x.png)](https://vk.com/video-123_456)"});

TEST(EmbedPreview, FirstPatternWins) {
  auto both = downwrite::embed_preview(
      "https://www.instagram.com/p/x/embed?u=https://www.youtube.com/embed/yt");
  ASSERT_TRUE(both);
  EXPECT_NE(both->find("Embedded YouTube video"), std::string::npos);
  auto insta_vk = downwrite::embed_preview("https://vk.com/video_ext.php?oid=1&id=2&hash=www.instagram.com/p/i/embed");
  ASSERT_TRUE(insta_vk);
  EXPECT_NE(insta_vk->find("Embedded Instagram post"), std::string::npos);
  EXPECT_FALSE(downwrite::embed_preview("https://youtube.com/watch?v=x"));
  EXPECT_FALSE(downwrite::embed_preview("https://vk.com/video_ext.php?oid=a&id=2&hash=h"));
}
