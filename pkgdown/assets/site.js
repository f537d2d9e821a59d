// The site's own script, in place of scripts a pkgdown site would fetch
// from the network: it typesets the equations with the KaTeX that ships
// with the site and lists each page's sections in its "On this page" box.
document.addEventListener("DOMContentLoaded", function () {
  if (window.renderMathInElement) {
    renderMathInElement(document.body, {
      delimiters: [
        { left: "$$", right: "$$", display: true },
        { left: "\\[", right: "\\]", display: true },
        { left: "\\(", right: "\\)", display: false }
      ],
      ignoredTags: ["script", "noscript", "style", "textarea", "pre", "code"],
      throwOnError: false
    });
  }

  var toc = document.querySelector("nav#toc");
  if (!toc) return;
  // A heading's anchor is its own id or that of the section around it
  // (pandoc and pkgdown put it on either).
  function anchor(heading) {
    if (heading.id) return heading.id;
    var section = heading.parentElement;
    return section && /\bsection\b|SECTION/.test(section.className + " " + section.tagName) ?
      section.id : "";
  }
  var headings = document.querySelectorAll("main h2, main h3");
  var list = document.createElement("ul");
  list.className = "nav nav-pills flex-column";
  var last = null;
  headings.forEach(function (heading) {
    var id = anchor(heading);
    if (!id || heading.hasAttribute("data-toc-skip") || heading.closest(".page-header")) return;
    var item = document.createElement("li");
    item.className = "nav-item";
    var link = document.createElement("a");
    link.className = "nav-link";
    link.href = "#" + id;
    link.textContent = heading.textContent.trim();
    item.appendChild(link);
    if (heading.tagName === "H3" && last) {
      var sub = last.querySelector("ul");
      if (!sub) {
        sub = document.createElement("ul");
        sub.className = "nav nav-pills flex-column";
        last.appendChild(sub);
      }
      sub.appendChild(item);
    } else {
      list.appendChild(item);
      last = item;
    }
  });
  if (list.children.length === 0) {
    // nothing to list: drop the box rather than show an empty one
    var box = toc.closest(".section") || toc;
    box.remove();
    return;
  }
  toc.appendChild(list);
});
