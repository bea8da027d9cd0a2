// The main page's own side: the functions the box calls with window.NAME(...),
// and the controls that ask the box with mbQuery. The header and account
// buttons are bound by the box itself once the document is ready.
(function () {
  var RESOLUTIONS = ['800×600', '900×600', '1024×768', '1152×648', '1152×864', '1280×720', '1280×768',
    '1280×800', '1280×960', '1280×1024', '1360×768', '1366×768', '1400×900', '1440×900', '1600×900',
    '1600×1080'];

  function byId(id) { return document.getElementById(id); }
  function query(code, text) {
    if (typeof window.mbQuery === 'function') window.mbQuery(code, text === undefined ? '' : String(text));
  }
  // Only web addresses go into the game frames.
  function isWebAddress(address) { return /^https?:\/\/./i.test(address || ''); }

  function setFrame(id, address) {
    var frame = byId(id);
    var wait = byId(id + '-wait');
    if (isWebAddress(address)) {
      frame.src = address;
      if (wait) wait.style.display = 'none';
    } else {
      frame.removeAttribute('src');
      if (wait) {
        // Once the box has said what goes here, "fetching" is no longer true.
        if (wait.hasAttribute('data-none')) wait.textContent = wait.getAttribute('data-none');
        wait.style.display = '';
      }
    }
  }

  window.showOverlay = function (shown) { byId('overlay').classList.toggle('shown', !!shown); };
  window.setVersionText = function (text) { byId('version-text').textContent = text; };
  window.setAuthText = function (text) { byId('auth-text').textContent = text; };
  // The game list pages belong to the game site: they hear which game the box
  // has chosen (so one card is marked across both lists) and may be asked to
  // choose the game a welcome entry names ("<game> <zone>").
  function tellGameLists(message) {
    ['game-frame-1', 'game-frame-2'].forEach(function (id) {
      var frame = byId(id);
      if (frame && frame.contentWindow) frame.contentWindow.postMessage(message, '*');
    });
  }
  window.setGameInfoName = function (name) {
    byId('game-name').textContent = name;
    tellGameLists({ kzu: 'chosen', game: String(name) });
  };
  window.pickGameOf = function (title) { tellGameLists({ kzu: 'pick', title: String(title) }); };
  window.setGameInfoHint = function (text, background) {
    var hint = byId('game-info-hint');
    hint.textContent = text;
    hint.title = text;
    if (background) hint.style.background = background;
  };
  window.setButtonsDisabled = function (disabled) {
    var buttons = document.querySelectorAll('.action-buttons .red-btn, .bottom-panel .start-game-btn');
    for (var i = 0; i < buttons.length; ++i) buttons[i].disabled = !!disabled;
  };
  // The measured connect times of the shown list's zones, and a zone the box
  // chose (a kept or recent entry). The list frame is a document of its own
  // origin: both go to it as a message, again whenever it loads, and it
  // answers with what it shows (window.kzuListShows).
  var zoneFigures = null;
  var markedZone = null;
  window.kzuListShows = null;
  function tellList() {
    var frame = byId('server-list-frame');
    if (!frame.contentWindow) return;
    var message = {};
    if (zoneFigures && frame.getAttribute('src') === zoneFigures.page) message.kzuZoneFigures = zoneFigures.list;
    if (markedZone) message.kzuMarkZone = markedZone;
    frame.contentWindow.postMessage(message, '*');
  }
  window.setZoneFigures = function (page, list) {
    zoneFigures = { page: page, list: list };
    tellList();
  };
  window.markZone = function (group, server) {
    markedZone = [Number(group), Number(server)];
    tellList();
  };
  window.setServerListContent = function (src) {
    // A list of another page starts without the last one's marks.
    if (byId('server-list-frame').getAttribute('src') !== src) markedZone = null;
    window.kzuListShows = null;
    listLoaded = false;
    byId('server-list-frame').src = src;
  };
  var listLoaded = false;
  window.addEventListener('message', function (event) {
    if (event.source !== byId('server-list-frame').contentWindow || !event.data || !event.data.kzuListShows) return;
    window.kzuListShows = event.data.kzuListShows;
    // Marked once in the list now shown; the player's own clicks take over from there.
    if (listLoaded && event.data.kzuListShows.selected) markedZone = null;
  });
  byId('server-list-frame').addEventListener('load', function () {
    listLoaded = true;
    tellList();
  });
  // The star beside the game's name: -1 no game, 0 not kept, 1 kept.
  window.setFavourite = function (state) {
    var star = byId('favourite-star');
    star.style.display = state < 0 ? 'none' : '';
    star.textContent = state > 0 ? '★' : '☆';
    star.title = state > 0 ? '取消收藏' : '收藏';
    star.classList.toggle('kept', state > 0);
  };
  function starClicked() { alert('favourite'); }
  byId('favourite-star').addEventListener('click', starClicked);
  byId('favourite-star').addEventListener('keydown', function (event) {
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      starClicked();
    }
  });
  window.changeGameFrameSrc = function (first, second) {
    setFrame('game-frame-1', first);
    setFrame('game-frame-2', second);
  };
  window.setResolutionIndex = function (index) {
    var select = byId('resolution-select');
    var value = String(Number(index));
    if (select.querySelector('option[value="' + value + '"]')) select.value = value;
  };
  window.setWindowMode_box = function (mode) {
    var select = byId('window-mode-select');
    var value = String(Number(mode));
    if (!select.querySelector('option[value="' + value + '"]')) {
      var option = document.createElement('option');
      option.value = value;
      option.textContent = '模式 ' + value;
      select.appendChild(option);
    }
    select.value = value;
  };

  var resolution = byId('resolution-select');
  RESOLUTIONS.forEach(function (text, index) {
    var option = document.createElement('option');
    option.value = String(index);
    option.textContent = text;
    resolution.appendChild(option);
  });
  resolution.value = '2';
  resolution.addEventListener('change', function () { query(KzuQuery.Main.SetResolution, resolution.value); });
  var mode = byId('window-mode-select');
  mode.addEventListener('change', function () { query(KzuQuery.Main.SetWindowMode, mode.value); });

  var links = document.querySelectorAll('[data-query]');
  for (var i = 0; i < links.length; ++i) {
    links[i].addEventListener('click', function (event) {
      event.preventDefault();
      query(KzuQuery.Main[this.getAttribute('data-query')], '');
    });
  }
  byId('refresh-setup').addEventListener('click', function () { query(KzuQuery.Main.RefreshSetup, ''); });
  // The keyboard: Enter or Space works every control that is not a real button.
  document.addEventListener('keydown', function (event) {
    var target = event.target;
    if ((event.key === 'Enter' || event.key === ' ') && target && target.getAttribute &&
        target.getAttribute('role') === 'button' && target.id !== 'favourite-star') {
      event.preventDefault();
      target.click();
    }
  });
  byId('auth-text').addEventListener('click', function () { alert('vx_login'); });
  // Opens the new-version page again while the box updates itself.
  byId('version-text').style.cursor = 'pointer';
  byId('version-text').addEventListener('click', function () { alert('box-update'); });
})();
