// The keys of every dialog page: Esc closes it, its close mark can be reached
// with Tab, and Enter or Space works a control that is not a real button.
(function () {
  var marks = document.querySelectorAll('.dialog-close, .title-bar .close');
  for (var i = 0; i < marks.length; ++i) {
    if (!marks[i].hasAttribute('tabindex')) marks[i].setAttribute('tabindex', '0');
    marks[i].setAttribute('role', 'button');
  }
  document.addEventListener('keydown', function (event) {
    if (event.key === 'Escape') {
      event.preventDefault();
      alert('close');
      return;
    }
    var target = event.target;
    if ((event.key === 'Enter' || event.key === ' ') && target && target.getAttribute &&
        target.getAttribute('role') === 'button') {
      event.preventDefault();
      target.click();
    }
  });
})();
