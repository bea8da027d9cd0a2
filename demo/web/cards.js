// Draws the games of one list as cards; a click hands the game's record to the box.
var kindNames = {"0": "VAD 引擎", "1": "蓝色引擎", "4": "LF 引擎", "9": "LG 引擎"};

function chooseGame(card, game) {
  document.querySelectorAll('.card').forEach(function (c) { c.classList.remove('chosen'); });
  card.classList.add('chosen');
  var record = {gameName: game.gameName, serverListUrl: game.serverListUrl, clientUrl: game.clientUrl,
                gameDesc: game.gameDesc, flag: game.flag};
  if (typeof mbQuery === 'function') mbQuery(1, JSON.stringify(record));
}

function showCards(list) {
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

function pickFromAddress() {
  var pick = /^#pick=([^&]*)/.exec(location.hash);
  var card = /^#card=(\d+)$/.exec(location.hash);
  var cards = document.querySelectorAll('.card');
  if (card && cards[Number(card[1])]) cards[Number(card[1])].click();
  if (!pick) return;
  var name = decodeURIComponent(pick[1]);
  cards.forEach(function (c) { if (c.dataset.name === name) c.click(); });
}
