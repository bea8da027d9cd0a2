// Draws the games of one list as cards; a click hands the game's record to the box.
var kindNames = {"0": "VAD 引擎", "1": "蓝色引擎", "4": "LF 引擎", "9": "LG 引擎"};

function chooseGame(card, game) {
  document.querySelectorAll('.card').forEach(function (c) { c.classList.remove('chosen'); });
  card.classList.add('chosen');
  var record = {gameName: game.gameName, serverListUrl: game.serverListUrl, clientUrl: game.clientUrl,
                gameDesc: game.gameDesc, flag: game.flag};
  if (typeof mbQuery === 'function') mbQuery(1, JSON.stringify(record));
}

var shownList = '';

function showCards(list) {
  shownList = list;
  var cards = document.getElementById('cards');
  (window.kzuGames || []).filter(function (g) { return g.list === list; }).forEach(function (game) {
    var card = document.createElement('div');
    card.className = 'card';
    card.dataset.name = game.gameName;
    [['name', game.gameName], ['desc', game.gameDesc], ['kind', kindNames[game.flag] || ('引擎 ' + game.flag)]]
      .forEach(function (part) {
        var line = document.createElement('div');
        line.className = part[0];
        line.textContent = part[1];
        card.appendChild(line);
      });
    card.addEventListener('click', function () { chooseGame(card, game); });
    cards.appendChild(card);
  });
  // The tour and the tests pick a game the way a player does: "#pick=NAME"
  // (or "#card=N", the N-th card from 0) clicks that card once the list is
  // drawn; "&..." after the name lets the same game be picked again.
  pickFromAddress();
  window.addEventListener('hashchange', pickFromAddress);
}

// The box says which game it has chosen (the other list's cards let go of
// theirs), or asks for the game a welcome entry "<game> <zone>" names.
window.addEventListener('message', function (event) {
  var m = event.data;
  if (event.source !== window.parent || !m || typeof m !== 'object') return;
  var cards = Array.prototype.slice.call(document.querySelectorAll('.card'));
  if (m.kzu === 'chosen') {
    cards.forEach(function (c) { c.classList.toggle('chosen', c.dataset.name === m.game); });
    // Said back, so the tour and the tests can see what each list marks.
    var marked = cards.filter(function (c) { return c.classList.contains('chosen'); });
    window.parent.postMessage({kzu: 'marked', list: shownList, game: marked.length ? marked[0].dataset.name : ''}, '*');
  } else if (m.kzu === 'pick' && typeof m.title === 'string') {
    var named = cards.filter(function (c) { return m.title.indexOf(c.dataset.name) === 0; });
    named.sort(function (a, b) { return b.dataset.name.length - a.dataset.name.length; });
    if (named.length > 0) named[0].click();
  }
});

function pickFromAddress() {
  var pick = /^#pick=([^&]*)/.exec(location.hash);
  var card = /^#card=(\d+)$/.exec(location.hash);
  var cards = document.querySelectorAll('.card');
  if (card && cards[Number(card[1])]) cards[Number(card[1])].click();
  if (!pick) return;
  var name = decodeURIComponent(pick[1]);
  cards.forEach(function (c) { if (c.dataset.name === name) c.click(); });
}
