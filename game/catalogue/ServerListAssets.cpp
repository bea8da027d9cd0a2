/*
 * Holds the fixed CSS and JavaScript of the server list page as string views that
 * BuildServerListDocument pastes into one document. The script marks a clicked title by matching
 * its onclick text, then reports "[g,s]" through mbQuery, when that function exists, under the
 * ChooseZone code put in place of @ChooseZone@. It fills zone-figure cells from [g, s, text,
 * class] lists and answers each object message from the parent window with kzuListShows. It also
 * toggles groups with one delegated click listener and moves focus with arrow keys. Finally it
 * appends kzuMoreGroups pieces one per animation frame, reapplying the kept figures after each.
 */
#include "game/catalogue/ServerListAssets.h"

namespace kzu::game {

// Two tiny images of our own: a 5x2 dotted guide line that runs down the left of
// every group, and a 9x14 amber marker in front of each server.
const std::string_view kServerListBaseStyle = R"css(body {
    font-family: 'SimSun', serif;
    margin: 0 auto;
    background: #f5f5f5;
    color: #333;
    -webkit-user-select: none;
    -moz-user-select: none;
    -ms-user-select: none;
    user-select: none;
    -webkit-touch-callout: none;
    -webkit-user-drag: none;
}
.list {
    display: flex;
    flex-direction: row;
    gap: 0px;
    justify-content: space-between;
    background: #ffffff;
}
.serverlist {
    background: #000000;
    height: calc(100vh - 10px);
    width: 400px;
    padding: 5px;
    overflow-x: auto;
}
#serverGroups {
    cursor: default;
    width: max-content;
}
.group {
    overflow: hidden;
    font-size: 12px;
    color: #ff7700;
    background: url(data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAUAAAACCAYAAACQahZdAAAAEklEQVR42mNggIKGhob/DPgAAE4MAoDfTh+BAAAAAElFTkSuQmCC) repeat-y left top #000000;
}
.group-header {
    display: flex;
    align-items: center;
}
.group-name:hover, .server-title:hover {
    background: #c0c0c080;
    color: #ffffff !important;
}
.server-title.selected {
    background: #0078d7;
    color: #ffffff !important;
}
.server-items {
    margin-left: 21px;
    overflow: hidden;
    background: black;
}
.server-item {
    display: flex;
    align-items: center;
    min-height: 26px;
}
.color-preview {
    width: 9px;
    height: 14px;
    margin: 0 3px 0 0;
    background: url(data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAkAAAAOCAYAAAD9lDaoAAAAJklEQVR42mNgGBhwewnDf6IUEVQIU4RXIbIinApJVkS5wxkGBwAAPBsx2RcCWRIAAAAASUVORK5CYII=) no-repeat center;
}
.group-preview {
    width: 12px;
    height: 11px;
    display: flex;
    align-items: center;
    justify-content: center;
    color: #ff7700;
    font-weight: bold;
    font-size: 14px;
    line-height: 1;
    margin: 0 3px 0 0;
    border: 1px solid #808080;
    background: #000000;
}
/* A zone row is a comfortable target: the whole width of the column, 26 px high. */
.server-title {
    white-space: pre-wrap;
    flex: 1;
    font-size: 14px;
    line-height: 20px;
    padding: 3px 6px;
    cursor: pointer;
    min-width: 180px;
}
.server-title:focus {
    outline: 2px solid #ffd54f;
    outline-offset: -2px;
}
.zone-figure {
    font-family: monospace;
    font-size: 13px;
    min-width: 64px;
    padding: 0 6px;
    text-align: right;
}
.zone-fast {
    color: #4caf50;
}
.zone-fair {
    color: #ffc107;
}
.zone-slow {
    color: #ff5722;
}
.zone-dead {
    color: #9e9e9e;
}
.group-name {
    color: #ff7700;
}
)css";

// Set both through the standard scrollbar-width and scrollbar-color properties and through
// ::-webkit-scrollbar rules, which use !important on their backgrounds. The document appends this
// after the palette rules, inside the same style element.
const std::string_view kServerListScrollbarStyle = R"css(/* 滚动条样式 */
* {
    scrollbar-width: thin;
    scrollbar-color: #dba400 #1e1e1e;
}
::-webkit-scrollbar-track {
    background: #1e1e1e !important;
}
::-webkit-scrollbar-thumb {
    background: #dba400 !important;
}
::-webkit-scrollbar-thumb:hover {
    background: #ff9800 !important;
}
)css";

// The selected title is found through its onclick text, so the mark follows the
// same indices that native code receives.
const std::string_view kServerListPageScript = R"js(function handleServerClick(groupIndex, serverIndex) {
    console.log('点击了服务器:', groupIndex, serverIndex);
    document.querySelectorAll('.server-title').forEach(function (title) {
        title.classList.remove('selected');
    });
    const wanted = `handleServerClick(${groupIndex}, ${serverIndex})`;
    for (const item of document.querySelectorAll('.server-item')) {
        const title = item.querySelector('.server-title');
        const onclick = title ? title.getAttribute('onclick') : null;
        if (onclick && onclick.includes(wanted)) {
            title.classList.add('selected');
            break;
        }
    }
    const message = `[${groupIndex},${serverIndex}]`;
    if (typeof mbQuery == 'function') {
        mbQuery(@ChooseZone@, message);
    }
}

// The box's measured connect times: [[g, s, text, class], ...]. Kept, so the
// zones of pieces drawn later get theirs too.
var kzuZoneFigures = [];
function kzuSetZoneFigures(figures) {
    kzuZoneFigures = figures || [];
    const cells = {};
    document.querySelectorAll('.zone-figure').forEach(function (cell) {
        cells[cell.getAttribute('data-zone')] = cell;
    });
    kzuZoneFigures.forEach(function (figure) {
        const cell = cells[figure[0] + ',' + figure[1]];
        if (cell) {
            cell.textContent = figure[2];
            cell.className = 'zone-figure ' + figure[3];
        }
    });
}

// The box's page around this list hands over figures and the zone it chose
// by a message (the frame is a document of its own origin), and hears back
// what the list shows.
window.addEventListener('message', function (event) {
    if (event.source !== window.parent || !event.data || typeof event.data !== 'object') {
        return;
    }
    if (Array.isArray(event.data.kzuZoneFigures)) {
        kzuSetZoneFigures(event.data.kzuZoneFigures);
    }
    if (Array.isArray(event.data.kzuMarkZone)) {
        const wanted = `handleServerClick(${Number(event.data.kzuMarkZone[0])}, ${Number(event.data.kzuMarkZone[1])})`;
        document.querySelectorAll('.server-title').forEach(function (title) {
            title.classList.toggle('selected', (title.getAttribute('onclick') || '').includes(wanted));
        });
    }
    const selected = document.querySelector('.server-title.selected');
    window.parent.postMessage({kzuListShows: {
        figures: Array.from(document.querySelectorAll('.zone-figure')).map(function (cell) { return cell.textContent; }),
        selected: selected ? selected.textContent : ''
    }}, '*');
});

document.addEventListener('DOMContentLoaded', function () {
    const root = document.getElementById('serverGroups');
    if (!root) {
        return;
    }
    root.querySelectorAll('.group').forEach(function (group) {
        const preview = group.querySelector('.group-preview');
        const items = group.querySelector('.server-items');
        if (preview && items) {
            preview.textContent = items.style.display === 'none' ? '+' : '-';
        }
    });
    // One listener for every header, those drawn later included.
    root.addEventListener('click', function (event) {
        const header = event.target.closest('.group-header');
        if (!header || !root.contains(header)) {
            return;
        }
        const group = header.closest('.group');
        const items = group ? group.querySelector('.server-items') : null;
        if (!items) {
            return;
        }
        const opening = items.style.display === 'none';
        items.style.display = opening ? 'block' : 'none';
        const preview = header.querySelector('.group-preview');
        if (preview) {
            preview.textContent = opening ? '-' : '+';
        }
    });
    // The keyboard walks the zones: arrows move between the shown ones, Enter
    // or Space chooses the focused one.
    root.addEventListener('keydown', function (event) {
        const title = event.target.closest ? event.target.closest('.server-title') : null;
        if (!title) {
            return;
        }
        if (event.key === 'Enter' || event.key === ' ') {
            event.preventDefault();
            title.click();
            return;
        }
        if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') {
            return;
        }
        const shown = Array.from(root.querySelectorAll('.server-title')).filter(function (t) {
            return t.offsetParent !== null;
        });
        const at = shown.indexOf(title);
        const next = shown[at + (event.key === 'ArrowDown' ? 1 : -1)];
        if (next) {
            event.preventDefault();
            next.focus();
        }
    });
    // The rest of a long list, one piece per frame.
    if (typeof kzuMoreGroups === 'undefined') {
        return;
    }
    let next = 0;
    function drawMore() {
        if (next >= kzuMoreGroups.length) {
            return;
        }
        root.insertAdjacentHTML('beforeend', kzuMoreGroups[next]);
        kzuMoreGroups[next++] = null;
        if (kzuZoneFigures.length) {
            kzuSetZoneFigures(kzuZoneFigures);
        }
        requestAnimationFrame(function () { setTimeout(drawMore, 0); });
    }
    requestAnimationFrame(function () { setTimeout(drawMore, 0); });
});
)js";

}  // namespace kzu::game
