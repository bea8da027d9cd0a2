// Functions of the main page that the box calls with window.NAME(...).
(function () {
  function byId(id) { return document.getElementById(id); }

  window.showOverlay = function (shown) { byId('overlay').classList.toggle('shown', !!shown); };
  window.setVersionText = function (text) { byId('version-text').textContent = text; };
  window.setAuthText = function (text) { byId('auth-text').textContent = text; };
  window.setGameInfoName = function (name) { byId('game-name').textContent = name; };
  window.setGameInfoHint = function (text, background) {
    var hint = byId('game-info-hint');
    hint.textContent = text;
    if (background) hint.style.background = background;
  };
  window.setButtonsDisabled = function (disabled) {
    document.querySelectorAll('.account-btn, .start-btn').forEach(function (b) { b.disabled = !!disabled; });
  };
  window.setServerListContent = function (src) { byId('server-list-frame').src = src; };
  window.changeGameFrameSrc = function (first, second) {
    if (first) byId('game-frame-1').src = first;
    if (second) byId('game-frame-2').src = second;
  };
  window.setResolutionIndex = function (index) { window.resolutionIndex = Number(index) || 0; };
  window.setWindowMode_box = function (mode) { window.windowMode = Number(mode) || 0; };

  // Account and start buttons are commands to the box.
  document.querySelectorAll('[data-command]').forEach(function (button) {
    button.addEventListener('click', function () { alert(button.getAttribute('data-command')); });
  });
})();
